// The stretched copy, checked pixel by pixel on views small enough to work
// out by hand.
#include <gtest/gtest.h>

#include <climits>

#include "bookview/stretch.h"

namespace quillane {
namespace {

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kBlack{0, 0, 0};

Bitmap View(int w, int h) {
  Bitmap view(w, h);
  view.Fill(kWhite);
  return view;
}

// A 24-bit source whose columns take the given colours.
Bitmap Columns(std::initializer_list<Rgb> colours, int height = 1) {
  Bitmap b(static_cast<int>(colours.size()), height);
  for (int y = 0; y < height; ++y) {
    int x = 0;
    for (Rgb c : colours) b.SetPixel(x++, y, c);
  }
  return b;
}

// One letter per pixel: W white, R red, G green, B blue, K black.
std::string Picture(const Bitmap& view) {
  std::string out;
  for (int y = 0; y < view.height(); ++y) {
    for (int x = 0; x < view.width(); ++x) {
      const Rgb c = view.PixelAt(x, y);
      out += c == kWhite ? 'W' : c == kRed ? 'R' : c == kGreen ? 'G' : c == kBlue ? 'B'
             : c == kBlack ? 'K' : '?';
    }
    out += '\n';
  }
  return out;
}

TEST(StretchCopy, ScalesEachAxisOnItsOwn) {
  Bitmap source(2, 2);
  source.SetPixel(0, 0, kRed);
  source.SetPixel(1, 0, kGreen);
  source.SetPixel(0, 1, kBlue);
  source.SetPixel(1, 1, kBlack);
  Bitmap view = View(6, 4);
  StretchCopy(source, view, {0, 0, 6, 4});
  EXPECT_EQ(Picture(view),
            "RRRGGG\n"
            "RRRGGG\n"
            "BBBKKK\n"
            "BBBKKK\n");
}

TEST(StretchCopy, ShrinkingKeepsTheSampledPixels) {
  // Five columns onto two: destination x samples source x * 5 / 2.
  Bitmap view = View(4, 1);
  StretchCopy(Columns({kRed, kGreen, kBlue, kBlack, kGreen}), view, {1, 0, 3, 1});
  EXPECT_EQ(Picture(view), "WRBW\n");
}

TEST(StretchCopy, ThreeColumnsAcrossTheWholeView) {
  // 640 / 3 is not whole: column 213 is still the first third, 214 the second.
  Bitmap view = View(640, 1);
  StretchCopy(Columns({kRed, kGreen, kBlue}), view, {0, 0, 640, 1});
  EXPECT_EQ(view.PixelAt(213, 0), kRed);
  EXPECT_EQ(view.PixelAt(214, 0), kGreen);
  EXPECT_EQ(view.PixelAt(426, 0), kGreen);
  EXPECT_EQ(view.PixelAt(427, 0), kBlue);
  EXPECT_EQ(view.PixelAt(639, 0), kBlue);
}

TEST(StretchCopy, ClipsToTheViewOnEverySide) {
  // A 4 x 4 source on (-2, -2)-(6, 6): each source pixel covers 2 x 2, and
  // only the middle of the picture lands on the 4 x 4 view.
  Bitmap source(4, 4);
  const Rgb colours[4] = {kRed, kGreen, kBlue, kBlack};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) source.SetPixel(x, y, colours[(x + y) % 4]);
  Bitmap view = View(4, 4);
  StretchCopy(source, view, {-2, -2, 6, 6});
  EXPECT_EQ(Picture(view),
            "BBKK\n"
            "BBKK\n"
            "KKRR\n"
            "KKRR\n");
}

TEST(StretchCopy, RectanglesAtTheEndsOfTheWordRange) {
  Bitmap view = View(3, 2);
  StretchCopy(Columns({kRed, kBlue}, 2), view, {INT_MIN, INT_MIN, INT_MAX, INT_MAX});
  // The view starts just past the rectangle's middle: the source's right half.
  EXPECT_EQ(Picture(view), "BBB\nBBB\n");

  Bitmap untouched = View(3, 2);
  for (ViewRect r : {ViewRect{3, 0, 9, 2}, ViewRect{-9, 0, 0, 2}, ViewRect{0, 2, 3, 9},
                     ViewRect{2, 0, 2, 2}, ViewRect{2, 0, 1, 2}, ViewRect{INT_MAX, 0, INT_MIN, 2}}) {
    StretchCopy(Columns({kRed}), untouched, r);
  }
  EXPECT_EQ(Picture(untouched), "WWW\nWWW\n");
}

TEST(StretchCopy, PaletteSourcesAreLookedUp) {
  Bitmap source(3, 1, Bitmap::Format::kIndexed8);
  source.palette() = {kRed, kGreen};
  source.row(0)[0] = 1;
  source.row(0)[1] = 0;
  source.row(0)[2] = 200;  // past the palette: black
  Bitmap view = View(6, 2);
  StretchCopy(source, view, {0, 0, 6, 2});
  EXPECT_EQ(Picture(view), "GGRRKK\nGGRRKK\n");
}

TEST(StretchCopy, EmptySourceDrawsNothing) {
  Bitmap view = View(2, 2);
  StretchCopy(Bitmap(), view, {0, 0, 2, 2});
  EXPECT_EQ(Picture(view), "WW\nWW\n");
}

}  // namespace
}  // namespace quillane
