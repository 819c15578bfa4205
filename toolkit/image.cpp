#include "toolkit/image.h"

#include <QPaintEvent>

#include <algorithm>

namespace quillane::toolkit {

QImage WrapBitmap(const Bitmap& bitmap) {
  if (bitmap.IsEmpty()) return QImage();
  const auto stride = static_cast<qsizetype>(bitmap.stride());
  if (bitmap.format() == Bitmap::Format::kRgb24)
    return QImage(bitmap.bits(), bitmap.width(), bitmap.height(), stride, QImage::Format_RGB888);
  QImage image(bitmap.bits(), bitmap.width(), bitmap.height(), stride, QImage::Format_Indexed8);
  // Every index needs a colour: those past the palette's end show black,
  // as Bitmap::PixelAt reads them.
  QList<QRgb> colours(256, qRgb(0, 0, 0));
  const size_t count = std::min<size_t>(bitmap.palette().size(), 256);
  for (size_t i = 0; i < count; ++i) {
    const Rgb& c = bitmap.palette()[i];
    colours[static_cast<qsizetype>(i)] = qRgb(c.r, c.g, c.b);
  }
  image.setColorTable(colours);
  return image;
}

void DrawBitmap(QPainter& painter, QPoint origin, const Bitmap& bitmap) {
  const QImage image = WrapBitmap(bitmap);
  if (!image.isNull()) painter.drawImage(origin, image);
}

ImageView::ImageView(QWidget* parent, QRect geometry, bool stretch)
    : QWidget(parent), stretch_(stretch) {
  setGeometry(geometry);
}

void ImageView::SetBitmap(const Bitmap& bitmap) {
  image_ = WrapBitmap(bitmap).copy();  // detached: the bitmap may go away
  update();
}

void ImageView::SetImage(const QImage& image) {
  image_ = image.copy();
  update();
}

void ImageView::Clear() {
  if (image_.isNull()) return;
  image_ = QImage();
  update();
}

void ImageView::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  if (stretch_)
    painter.drawImage(rect(), image_);
  else
    painter.drawImage(QPoint(0, 0), image_);
}

}  // namespace quillane::toolkit
