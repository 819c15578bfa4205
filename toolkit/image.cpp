#include "toolkit/image.h"

#include <QPaintEvent>

#include <algorithm>

namespace quillane::toolkit {

namespace {

// A QImage over rows first .. first + count - 1 of bitmap's own pixels.
QImage WrapRows(const Bitmap& bitmap, int first, int count) {
  const auto stride = static_cast<qsizetype>(bitmap.stride());
  if (bitmap.format() == Bitmap::Format::kRgb24)
    return QImage(bitmap.row(first), bitmap.width(), count, stride, QImage::Format_RGB888);
  QImage image(bitmap.row(first), bitmap.width(), count, stride, QImage::Format_Indexed8);
  // Every index needs a colour: those past the palette's end show black,
  // as Bitmap::PixelAt reads them.
  QList<QRgb> colours(256, qRgb(0, 0, 0));
  const size_t colour_count = std::min<size_t>(bitmap.palette().size(), 256);
  for (size_t i = 0; i < colour_count; ++i) {
    const Rgb& c = bitmap.palette()[i];
    colours[static_cast<qsizetype>(i)] = qRgb(c.r, c.g, c.b);
  }
  image.setColorTable(colours);
  return image;
}

// Qt converts an image of 128 KiB or more for the screen on its thread pool,
// and waking the pool costs several times the conversion; bands below that
// size are converted on the painting thread.
constexpr size_t kBandBytes = 120 * 1024;

}  // namespace

QImage WrapBitmap(const Bitmap& bitmap) {
  if (bitmap.IsEmpty()) return QImage();
  return WrapRows(bitmap, 0, bitmap.height());
}

void DrawBitmap(QPainter& painter, QPoint origin, const Bitmap& bitmap) {
  if (bitmap.IsEmpty()) return;
  const int band = static_cast<int>(std::max<size_t>(1, kBandBytes / bitmap.stride()));
  for (int y = 0; y < bitmap.height(); y += band) {
    const int rows = std::min(band, bitmap.height() - y);
    painter.drawImage(origin + QPoint(0, y), WrapRows(bitmap, y, rows));
  }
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
