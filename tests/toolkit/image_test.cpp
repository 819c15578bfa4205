/*
 * Tests the bridge from Bitmap to Qt images. WrapBitmap must present a Bitmap's own rows without
 * copying, keeping its stride and palette. DrawBitmap paints it unscaled at a point. ImageView
 * shows a kept copy either stretched with nearest-pixel scaling or at its natural size.
 */
#include "toolkit/image.h"

#include <gtest/gtest.h>

namespace quillane::toolkit {
namespace {

constexpr Rgb kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 200, 0}, kGrey{90, 90, 90};

QColor ToColor(Rgb c) { return QColor(c.r, c.g, c.b); }

// 3 pixels wide: 9 bytes of RGB padded to a stride of 12.
Bitmap SmallRgb() {
  Bitmap bitmap(3, 2);
  const Rgb colours[2][3] = {{kRed, kGreen, kBlue}, {kGrey, kBlue, kRed}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) bitmap.SetPixel(x, y, colours[y][x]);
  return bitmap;
}

TEST(WrapBitmap, ShowsTheBitmapsOwnPixelsInPlace) {
  const Bitmap bitmap = SmallRgb();
  ASSERT_EQ(bitmap.stride(), 12u);
  const QImage image = WrapBitmap(bitmap);

  EXPECT_EQ(image.constBits(), bitmap.bits()) << "no copy is made";
  EXPECT_EQ(image.bytesPerLine(), 12);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(image.pixelColor(x, y), ToColor(bitmap.PixelAt(x, y))) << x << "," << y;
}

TEST(WrapBitmap, IndexedBitmapsGoThroughTheirPalette) {
  Bitmap bitmap(5, 1, Bitmap::Format::kIndexed8);
  bitmap.palette() = {kRed, kBlue, kGreen};
  const uint8_t indices[5] = {2, 0, 1, 2, 9};  // 9 lies past the palette
  std::copy(std::begin(indices), std::end(indices), bitmap.row(0));

  const QImage image = WrapBitmap(bitmap);
  ASSERT_EQ(image.format(), QImage::Format_Indexed8);
  // Each pixel, including index 9 past the three-entry palette, must match PixelAt, so WrapBitmap
  // and PixelAt agree on out-of-range indices.
  for (int x = 0; x < 5; ++x)
    EXPECT_EQ(image.pixelColor(x, 0), ToColor(bitmap.PixelAt(x, 0))) << x;
}

TEST(WrapBitmap, AnEmptyBitmapIsANullImage) {
  EXPECT_TRUE(WrapBitmap(Bitmap()).isNull());
  // A zero width with a nonzero height still counts as empty.
  EXPECT_TRUE(WrapBitmap(Bitmap(0, 5)).isNull());
}

TEST(DrawBitmap, DrawsUnscaledAtTheOrigin) {
  QImage target(6, 4, QImage::Format_RGB32);
  target.fill(Qt::white);
  QPainter painter(&target);
  DrawBitmap(painter, QPoint(2, 1), SmallRgb());
  painter.end();
  // The 3 by 2 picture drawn at (2,1) covers x 2 to 4 and y 1 to 2. (2,1) is its top-left red
  // pixel and (4,2) its bottom-right red pixel, while (1,1), (5,1) and (2,3) lie just outside it.
  EXPECT_EQ(target.pixelColor(1, 1), QColor(Qt::white));
  EXPECT_EQ(target.pixelColor(2, 1), ToColor(kRed));
  EXPECT_EQ(target.pixelColor(4, 2), ToColor(kRed));
  EXPECT_EQ(target.pixelColor(5, 1), QColor(Qt::white));
  EXPECT_EQ(target.pixelColor(2, 3), QColor(Qt::white));
}

TEST(ImageView, StretchesToItsBoxWithoutSmoothing) {
  Bitmap bitmap(2, 1);
  bitmap.SetPixel(0, 0, kRed);
  bitmap.SetPixel(1, 0, kBlue);
  // The third argument is true here and false in the unstretched test below.
  ImageView view(nullptr, QRect(0, 0, 8, 3), true);
  {
    Bitmap temporary = bitmap;
    view.SetBitmap(temporary);
  }  // the view keeps its own copy
  const QImage shown = view.grab().toImage();
  // Stretching 2 pixels to 8 makes each source pixel 4 wide. Smoothing would blend the colours
  // near x 3 and 4, so exact red and blue there show nearest-pixel scaling.
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(shown.pixelColor(x, y), ToColor(kRed)) << x;
    for (int x = 4; x < 8; ++x) EXPECT_EQ(shown.pixelColor(x, y), ToColor(kBlue)) << x;
  }
}

TEST(ImageView, UnstretchedShowsThePictureAtItsSizeAndClearEmptiesIt) {
  ImageView view(nullptr, QRect(0, 0, 6, 4), false);
  view.setAutoFillBackground(true);
  view.SetBitmap(SmallRgb());
  QImage shown = view.grab().toImage();
  EXPECT_EQ(shown.pixelColor(2, 1), ToColor(kRed));
  // (3,0) lies right of the 3-pixel-wide picture, so it shows the filled window background.
  EXPECT_EQ(shown.pixelColor(3, 0), view.palette().color(QPalette::Window));

  view.Clear();
  EXPECT_TRUE(view.IsEmpty());
  shown = view.grab().toImage();
  EXPECT_EQ(shown.pixelColor(0, 0), view.palette().color(QPalette::Window));

  // Setting an empty bitmap also leaves the view empty.
  view.SetBitmap(Bitmap());
  EXPECT_TRUE(view.IsEmpty());
}

}  // namespace
}  // namespace quillane::toolkit
