// Following links: pages, next, outside targets, targets that do nothing,
// clicks, and page loads that fail part-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "bookview/link_target.h"
#include "formats/book.h"
#include "formats/errors.h"
#include "tests/bookview/book_fixture.h"

namespace quillane::testing {
namespace {

// Each page's link 0 carries the page's own number as its target, so the
// links show which page was read last.
std::vector<uint8_t> NumberedPage(int32_t number, Rgb background = {90, 90, 90}) {
  // The link's rectangle spans 100 to 200 on both axes, so a mouse at (150, 150) hits it as link
  // 0, and its target doubles as a record of which page's links are loaded.
  return SimplePage(background, {MakeLink(100, 100, 200, 200, number)});
}

class Navigation : public ::testing::Test {
 protected:
  void Open(BookImage image) { Open(image.Build()); }
  // OpenBook itself sets the timer to 0 and then to 100; clearing the record here leaves each test
  // only the interval changes made by its own steps.
  void Open(const std::vector<uint8_t>& book) {
    viewer_.OpenBook(AsStream(book));
    host_.intervals.clear();
  }
  // Link 0 of the held page: with NumberedPage this is the number of the page whose links were
  // read last, which shows whether a failed load got that far.
  int32_t PageLinkTarget() const { return viewer_.ViewerPage()->Links[0].target; }
  // HistoryState returns null once the viewer is released, so this is only for use before Release.
  const History& history() const { return *viewer_.HistoryState(); }

  RecordingHost host_;
  Viewer viewer_{host_};
};

// The book has two outside lines and pages 0, 1, 4998 and 4999, yet none of these targets acts.
// Target 4999 names a page the book holds but is still refused, while NextStopsAtTheLastPage
// reaches that page through next. Each follow only sets the interval to 0 and then 100.
TEST_F(Navigation, TargetsOutsideEveryRangeOnlyRestartTheTimer) {
  BookImage image;
  image.link_list = {"zero", "one"};
  for (int p : {0, 1, 4998, 4999}) image.pages[p] = NumberedPage(p);
  Open(image);
  for (int32_t target : {-260, -257, 4999, 5000, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(target);
    host_.intervals.clear();
    viewer_.FollowLink(target);
    EXPECT_EQ(host_.intervals, (std::vector<int>{0, 100}));
    EXPECT_EQ(viewer_.CurrentPage(), 0);
    EXPECT_EQ(history().entries, std::vector<int32_t>{0});
    EXPECT_TRUE(host_.opened.empty());
  }
}

// Pages 0, 1, 4998 and 4999 exist, so next goes 0 to 1, a jump goes to 4998, and next goes on to
// 4999, the last page.
TEST_F(Navigation, NextStopsAtTheLastPage) {
  BookImage image;
  for (int p : {0, 1, 4998, 4999}) image.pages[p] = NumberedPage(p);
  Open(image);
  viewer_.FollowLink(kNextPageTarget);
  EXPECT_EQ(viewer_.CurrentPage(), 1);
  viewer_.FollowLink(4998);
  viewer_.FollowLink(kNextPageTarget);
  EXPECT_EQ(viewer_.CurrentPage(), 4999);
  EXPECT_EQ(PageLinkTarget(), 4999);
  const History before = history();
  host_.intervals.clear();
  // Next on the last page finds no page to load: the history entries and index stay as they were,
  // and only the timer is restarted.
  viewer_.FollowLink(kNextPageTarget);
  EXPECT_EQ(viewer_.CurrentPage(), 4999);
  EXPECT_EQ(history().entries, before.entries);
  EXPECT_EQ(history().index, before.index);
  EXPECT_EQ(host_.intervals, (std::vector<int>{0, 100}));
  // Back then reaches 4998, the page next left.
  viewer_.FollowLink(kBackTarget);
  EXPECT_EQ(viewer_.CurrentPage(), 4998);
}

// The book holds pages 0 and 2 only. Next from page 0 looks for page 1 and does not skip ahead to
// page 2; pages 3 and 4998 are simply absent.
TEST_F(Navigation, APageTheBookDoesNotHoldChangesNothing) {
  BookImage image;
  image.pages[0] = NumberedPage(0);
  image.pages[2] = NumberedPage(2);
  Open(image);
  viewer_.FormMouseMove(150, 150);
  ASSERT_EQ(viewer_.ComposeView(), 0);
  for (int32_t target : {kNextPageTarget, 3, 4998}) {
    SCOPED_TRACE(target);
    host_.intervals.clear();
    viewer_.FollowLink(target);
    EXPECT_EQ(host_.intervals, (std::vector<int>{0, 100}));
    EXPECT_EQ(viewer_.CurrentPage(), 0);
    EXPECT_EQ(history().entries, std::vector<int32_t>{0});
    EXPECT_EQ(history().index, 0);
    // A target that loads nothing keeps the hovered link. A successful load resets it to -1, as
    // the click test shows.
    EXPECT_EQ(viewer_.HoveredLink(), 0);
    EXPECT_EQ(PageLinkTarget(), 0);
  }
}

TEST_F(Navigation, OutsideTargetsNeedTheirLine) {
  struct Case {
    const char* name;
    size_t lines;
    int32_t target;
    std::vector<std::string> opened;
  };
  // Target -k names line k of the outside list, so it acts only when the list has more than k
  // lines: -1 needs two lines and -256 needs 257.
  const Case cases[] = {
      {"line 1 with line 0 only", 1, -1, {}},
      {"line 1 with two lines", 2, -1, {"line 1"}},
      {"line 256 with 256 lines", 256, -256, {}},
      {"line 256 with 257 lines", 257, -256, {"line 256"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BookImage image;
    for (size_t k = 0; k < c.lines; ++k) image.link_list.push_back("line " + std::to_string(k));
    image.pages[0] = NumberedPage(0);
    RecordingHost host;
    Viewer viewer(host);
    viewer.OpenBook(AsStream(image.Build()));
    host.intervals.clear();
    viewer.FollowLink(c.target);
    EXPECT_EQ(host.opened, c.opened);
    EXPECT_EQ(host.intervals, (std::vector<int>{0, 100}));
    // An outside target opens its line on the host but adds nothing to the history.
    EXPECT_EQ(viewer.HistoryState()->entries, std::vector<int32_t>{0});
  }
}

TEST_F(Navigation, AClickFollowsTheLinkTheLastCompositionFound) {
  BookImage image;
  image.link_list = {"", "mailto:reader@example.org"};
  image.pages[0] = SimplePage({0, 0, 0}, {MakeLink(10, 10, 50, 50, 5), MakeLink(60, 10, 90, 50, -1)});
  image.pages[5] = SimplePage({0, 0, 0}, {MakeLink(10, 10, 50, 50, 0)});
  Open(image);

  viewer_.FormMouseMove(20, 20);
  // No composition has run since the page was read, so no link is hovered. The press does nothing,
  // not even a timer restart.
  viewer_.FormMouseDown();  // nothing composed since the page was read
  EXPECT_EQ(viewer_.CurrentPage(), 0);
  EXPECT_TRUE(host_.intervals.empty());

  ASSERT_EQ(viewer_.ComposeView(), 0);
  // The hovered link comes from the last ComposeView, made at (20, 20), and not from where the
  // mouse is now. The click therefore follows link 0 to page 5, although the mouse lies over link
  // 1.
  viewer_.FormMouseMove(70, 20);  // the click still takes the composed link
  viewer_.FormMouseDown();
  EXPECT_EQ(viewer_.CurrentPage(), 5);
  // Loading page 5 reset the hovered link, so the next press finds nothing to follow.
  EXPECT_EQ(viewer_.HoveredLink(), -1);
  viewer_.FormMouseDown();  // the second press of a quick double-click
  EXPECT_EQ(viewer_.CurrentPage(), 5);

  viewer_.FormMouseMove(20, 20);
  ASSERT_EQ(viewer_.ComposeView(), 0);
  viewer_.FormMouseDown();
  EXPECT_EQ(viewer_.CurrentPage(), 0);

  viewer_.FormMouseMove(70, 20);
  // This link's target is -1, an outside target, so composing here hovers link 1.
  ASSERT_EQ(viewer_.ComposeView(), 1);
  viewer_.FormMouseDown();
  // Following an outside target loads no page and leaves the hover as it is. Each press of a
  // double-click therefore opens the line again.
  viewer_.FormMouseDown();  // an outside target stays hovered: opened twice
  EXPECT_EQ(host_.opened, (std::vector<std::string>{"mailto:reader@example.org",
                                                      "mailto:reader@example.org"}));
  EXPECT_EQ(viewer_.HoveredLink(), 1);
}

// A page whose Extent is bad in one way, followed from a title page that
// loaded whole.
struct FailedLoad {
  const char* name;
  std::optional<int32_t> offset;  // nothing: the page's true offset
  int32_t size;
};

// In every case FollowLink throws ReadError after the timer restart and after the page number and
// history moved on to 3. The links, pictures and hover state are not replaced, so composing at
// (150, 150) still finds page 0's link and draws its red background.
TEST_F(Navigation, AFailedLoadKeepsThePreviousPicturesAndLinks) {
  const FailedLoad cases[] = {
      {"a present page of size 0", std::nullopt, 0},
      {"a page shorter than its directory", std::nullopt, 100},
      {"a page past the end of the book", std::nullopt, INT32_MAX},
      {"a page that starts past the end", INT32_MAX - 10, 10},
      {"a negative offset", INT32_MIN, 10},
      {"a negative size", std::nullopt, -5},
  };
  for (const FailedLoad& c : cases) {
    SCOPED_TRACE(c.name);
    BookImage image;
    image.pages[0] = NumberedPage(0, {250, 0, 0});
    image.pages[3] = NumberedPage(3, {0, 0, 250});
    std::vector<uint8_t> book = image.Build();
    // This takes page 3's bytes to be the last ones in the built image, so its offset is the image
    // size minus its length.
    const auto true_offset = static_cast<int32_t>(book.size() - image.pages[3].size());
    SetSlotExtent(book, PageSlot(3), c.offset.value_or(true_offset), c.size);
    RecordingHost host;
    Viewer viewer(host);
    viewer.OpenBook(AsStream(book));
    viewer.FormMouseMove(150, 150);
    ASSERT_EQ(viewer.ComposeView(), 0);

    host.intervals.clear();
    EXPECT_THROW(viewer.FollowLink(3), ReadError);
    EXPECT_EQ(host.intervals, (std::vector<int>{0, 100}));
    EXPECT_EQ(viewer.CurrentPage(), 3);
    // The history gains its entry even though the load fails.
    EXPECT_EQ(viewer.HistoryState()->entries, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(viewer.HoveredLink(), -1);
    EXPECT_EQ(viewer.ViewerPage()->Links[0].target, 0);
    EXPECT_EQ(viewer.ComposeView(), 0);
    EXPECT_TRUE(Near(viewer.ViewBitmap()->PixelAt(5, 5), {250, 0, 0}));
  }
}

TEST_F(Navigation, ADirectoryEntryPastTheEndChangesNothing) {
  // Both texts are blobs of no bytes at offset 0, the title page is absent,
  // and the file ends behind the title page's entry.
  std::vector<uint8_t> book(256 + 8, 0);
  // The title page's entry reads offset -1, size -1, which marks it absent. The file's 264 zero
  // bytes end right after that entry, so the entry for page 1 lies past the end.
  SetSlotExtent(book, kTitlePageSlot, -1, -1);
  Open(book);
  // Reading page 1's directory entry fails. The timer is still restarted, but the page number and
  // the empty history stay as they were.
  EXPECT_THROW(viewer_.FollowLink(1), ReadError);
  EXPECT_EQ(host_.intervals, (std::vector<int>{0, 100}));
  EXPECT_EQ(viewer_.CurrentPage(), 0);
  EXPECT_TRUE(history().entries.empty());
}

TEST_F(Navigation, ARejectedPictureHeaderStopsTheLoadAtThatSlot) {
  BookImage image;
  image.pages[0] = NumberedPage(0, {250, 0, 0});
  Page bad;
  bad.Background.Assign(Solid(8, 8, {0, 250, 0}));
  bad.Links[0] = MakeLink(100, 100, 200, 200, 4);
  std::vector<uint8_t> bytes = PageBytes(bad);
  // Slot 2 holds four bytes that are no JPEG stream, placed at the page's end.
  const auto junk_at = static_cast<int32_t>(bytes.size());
  bytes.insert(bytes.end(), {'n', 'o', 'p', 'e'});
  // The page header starts with the background's offset and size words; slot k's pair follows at 8
  // + 8k, which puts slot 2 at 24 and 28.
  PutWord(bytes, 8 + 8 * 2, junk_at);
  PutWord(bytes, 8 + 8 * 2 + 4, 4);
  image.pages[4] = bytes;
  Open(image);

  // Loading stops at slot 2. The page number and the timer have already moved on, the earlier
  // background has already been replaced, and the links, which are read after the slots, still
  // come from page 0.
  EXPECT_THROW(viewer_.FollowLink(4), JpegError);
  EXPECT_EQ(viewer_.CurrentPage(), 4);
  EXPECT_EQ(host_.LastInterval(), 100);
  EXPECT_EQ(PageLinkTarget(), 0);  // the links were not reached
  viewer_.ComposeView();           // the new background was
  EXPECT_TRUE(Near(viewer_.ViewBitmap()->PixelAt(5, 5), {0, 250, 0}));
}

TEST_F(Navigation, APageWithoutABackgroundKeepsThePreviousOne) {
  BookImage image;
  image.pages[0] = NumberedPage(0, {250, 0, 0});
  std::vector<uint8_t> bare = NumberedPage(1, {0, 0, 250});
  // The page header's first two words are the background's extent. Setting both to -1 marks the
  // page as having no background.
  PutWord(bare, 0, -1);  // its background Extent says: none
  PutWord(bare, 4, -1);
  image.pages[1] = bare;
  Open(image);
  const std::vector<uint8_t> red(viewer_.ViewerPage()->Background.jpeg().begin(),
                                 viewer_.ViewerPage()->Background.jpeg().end());
  viewer_.FollowLink(1);
  EXPECT_EQ(viewer_.CurrentPage(), 1);
  EXPECT_EQ(PageLinkTarget(), 1);
  // A page without a background keeps the previous background's JPEG bytes unchanged, while its
  // links are still loaded.
  EXPECT_TRUE(std::equal(red.begin(), red.end(), viewer_.ViewerPage()->Background.jpeg().begin(),
                         viewer_.ViewerPage()->Background.jpeg().end()));
  viewer_.ComposeView();
  EXPECT_TRUE(Near(viewer_.ViewBitmap()->PixelAt(320, 240), {250, 0, 0}));
}

TEST_F(Navigation, NothingRunsOnReleasedState) {
  BookImage image;
  // The link covers (0, 0), the mouse position before any move, so the first composition hovers it
  // with a next-page target that a click would follow.
  image.pages[0] = SimplePage({0, 0, 0}, {MakeLink(-10, -10, 10, 10, kNextPageTarget)});
  image.pages[1] = NumberedPage(1);
  Open(image);
  ASSERT_EQ(viewer_.ComposeView(), 0);
  viewer_.Release();
  EXPECT_FALSE(viewer_.CanCompose());
  EXPECT_EQ(viewer_.ViewBitmap(), nullptr);
  EXPECT_EQ(viewer_.HistoryState(), nullptr);
  // After Release, the press, the follow and ComposeView all return at once: ComposeView gives -1,
  // no timer change is recorded, and the page stays 0.
  viewer_.FormMouseDown();
  viewer_.FollowLink(1);
  EXPECT_EQ(viewer_.ComposeView(), -1);
  EXPECT_TRUE(host_.intervals.empty());
  EXPECT_EQ(viewer_.CurrentPage(), 0);
}

}  // namespace
}  // namespace quillane::testing
