// Composing the view: the hit test's edges, overlapping links, link pictures
// that are missing or fail, scaling and clipping, and an empty background.
#include <gtest/gtest.h>

#include "formats/errors.h"
#include "tests/bookview/book_fixture.h"

namespace quillane::testing {
namespace {

constexpr Rgb kGrey{128, 128, 128};
constexpr Rgb kRed{250, 0, 0};
constexpr Rgb kBlue{0, 0, 250};
constexpr Rgb kGreen{0, 250, 0};

// A title page with slot 0 red, slot 1 blue, slot 5 empty, and the links.
std::vector<uint8_t> PageWithPictures(const std::vector<PageLink>& links,
                                      Bitmap background = Solid(640, 480, kGrey)) {
  Page page;
  page.Background.Assign(std::move(background));
  page.Slots[0].Assign(Solid(16, 16, kRed));
  page.Slots[1].Assign(Solid(16, 16, kBlue));
  for (size_t i = 0; i < links.size(); ++i) page.Links[i] = links[i];
  return PageBytes(page);
}

class Compose : public ::testing::Test {
 protected:
  void Open(std::vector<uint8_t> title_page) {
    BookImage image;
    image.pages[0] = std::move(title_page);
    viewer_.OpenBook(AsStream(image.Build()));
  }
  int32_t At(int32_t x, int32_t y) {
    viewer_.FormMouseMove(x, y);
    return viewer_.ComposeView();
  }
  Rgb Pixel(int x, int y) const { return viewer_.ViewBitmap()->PixelAt(x, y); }

  RecordingHost host_;
  Viewer viewer_{host_};
};

TEST_F(Compose, EdgesOfALinkAreOutside) {
  Open(PageWithPictures({MakeLink(10, 20, 30, 40, 7, 0)}));
  struct Point {
    int32_t x, y, hit;
  };
  const Point points[] = {
      {10, 30, -1}, {11, 30, 0}, {30, 30, -1}, {29, 30, 0},
      {20, 20, -1}, {20, 21, 0}, {20, 40, -1}, {20, 39, 0},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(::testing::Message() << "(" << p.x << ", " << p.y << ")");
    EXPECT_EQ(At(p.x, p.y), p.hit);
    EXPECT_EQ(viewer_.HoveredLink(), p.hit);
    // The picture fills the rectangle while hit; the background is back after.
    EXPECT_TRUE(Near(Pixel(20, 30), p.hit == 0 ? kRed : kGrey));
  }
}

TEST_F(Compose, LinksTooNarrowOrEmptyAreNeverHit) {
  Open(PageWithPictures({MakeLink(10, 10, 11, 50, 1), MakeLink(10, 60, 50, 61, 1), PageLink()}));
  for (int32_t y = -2; y < 64; ++y)
    for (int32_t x = -2; x < 52; ++x) ASSERT_EQ(At(x, y), -1) << x << ", " << y;
}

TEST_F(Compose, TheHigherNumberedOfOverlappingLinksWinsAndIsDrawnOnTop) {
  Open(PageWithPictures({PageLink(), PageLink(), PageLink(), MakeLink(0, 0, 100, 100, 5, 0),
                         PageLink(), MakeLink(50, 50, 150, 150, 6, 1)}));
  EXPECT_EQ(At(75, 75), 5);
  EXPECT_TRUE(Near(Pixel(25, 25), kRed));
  EXPECT_TRUE(Near(Pixel(75, 75), kBlue));
  EXPECT_TRUE(Near(Pixel(125, 125), kBlue));
  EXPECT_EQ(viewer_.HoveredTarget(), 6);
}

TEST(ComposeSlots, AHitLinkWithoutAPictureStillCounts) {
  for (int32_t slot : {-1, 256, 5, INT32_MIN}) {  // 5 is an empty slot
    SCOPED_TRACE(slot);
    BookImage image;
    image.pages[0] = PageWithPictures({MakeLink(0, 0, 100, 100, 5, slot)});
    RecordingHost host;
    Viewer viewer(host);
    viewer.OpenBook(AsStream(image.Build()));
    viewer.FormMouseMove(50, 50);
    EXPECT_EQ(viewer.ComposeView(), 0);
    EXPECT_TRUE(Near(viewer.ViewBitmap()->PixelAt(50, 50), kGrey));
    viewer.FormMouseDown();
    EXPECT_EQ(viewer.CurrentPage(), 0);  // page 5 is not in the book: only the timer
    EXPECT_EQ(host.intervals, (std::vector<int>{0, 100, 0, 100}));
  }
}

TEST_F(Compose, PicturesFillTheirRectangleAndAreClippedToTheView) {
  Open(PageWithPictures({MakeLink(-50, -50, 50, 50, 1, 0), MakeLink(600, 400, 5000, 5000, 1, 1)},
                        Solid(320, 240, kGreen)));
  // Before any mouse move the position is (0, 0).
  EXPECT_EQ(viewer_.ComposeView(), 0);
  EXPECT_TRUE(Near(Pixel(0, 0), kRed));
  EXPECT_TRUE(Near(Pixel(49, 49), kRed));
  EXPECT_TRUE(Near(Pixel(50, 50), kGreen));
  EXPECT_TRUE(Near(Pixel(639, 479), kGreen));  // a small background fills the view
  EXPECT_EQ(At(620, 450), 1);
  EXPECT_TRUE(Near(Pixel(639, 479), kBlue));
  EXPECT_TRUE(Near(Pixel(0, 0), kGreen));
}

TEST_F(Compose, AnEmptyBackgroundClearsNothing) {
  std::vector<uint8_t> bytes = PageWithPictures({MakeLink(0, 0, 100, 100, 5, 0)});
  PutWord(bytes, 0, -1);
  PutWord(bytes, 4, -1);
  Open(bytes);
  EXPECT_EQ(At(500, 400), -1);
  EXPECT_EQ(Pixel(50, 50), (Rgb{255, 255, 255}));  // the view starts white
  EXPECT_EQ(At(50, 50), 0);
  EXPECT_EQ(At(500, 400), -1);
  EXPECT_TRUE(Near(Pixel(50, 50), kRed));  // the hover picture stays
}

TEST_F(Compose, APictureThatFailsToDecodeIsReportedOnce) {
  Open(PageWithPictures({MakeLink(0, 0, 100, 100, 5, 0), MakeLink(0, 0, 100, 100, 6, 1)}));
  Picture& slot = viewer_.ViewerPage()->Slots[0];
  slot.LoadFromBytes(TooBigToDecode({slot.jpeg().begin(), slot.jpeg().end()}));
  viewer_.FormMouseMove(50, 50);

  EXPECT_THROW(viewer_.ComposeView(), JpegError);
  EXPECT_EQ(viewer_.HoveredLink(), -1);  // the composition ended at link 0
  EXPECT_EQ(viewer_.ComposeView(), 1);   // then it draws nothing, silently
  EXPECT_TRUE(Near(Pixel(50, 50), kBlue));
}

}  // namespace
}  // namespace quillane::testing
