// Bitmaps on screen: wrapping a quillane::Bitmap as a QImage without copying
// its pixels, drawing it unscaled, and an image view that shows a copy of one.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include "formats/bitmap.h"

namespace quillane::toolkit {

// A QImage over bitmap's own pixels (RGB888 or Indexed8 with its palette,
// bytesPerLine = stride). It borrows the pixels: bitmap must outlive it and
// must not change shape meanwhile. An empty bitmap gives a null image.
QImage WrapBitmap(const Bitmap& bitmap);

// Draws bitmap unscaled with its top-left corner at origin.
void DrawBitmap(QPainter& painter, QPoint origin, const Bitmap& bitmap);

// Shows a picture in its box: stretched to fill it without keeping its
// proportions and without smoothing, or at its own size at the top-left.
class ImageView : public QWidget {
  Q_OBJECT

 public:
  ImageView(QWidget* parent, QRect geometry, bool stretch);

  // Takes a copy of bitmap and shows it; an empty bitmap clears the view.
  void SetBitmap(const Bitmap& bitmap);
  // Shows a copy of image (the About pictures, loaded from resources).
  void SetImage(const QImage& image);
  void Clear();
  bool IsEmpty() const { return image_.isNull(); }
  // What the view shows, at the picture's own size.
  const QImage& Image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool stretch_;
  QImage image_;  // owns its pixels (a detached copy)
};

}  // namespace quillane::toolkit
