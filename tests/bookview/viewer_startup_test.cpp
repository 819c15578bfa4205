// Opening the book: the caption, the outside-target list, the title page,
// the start-up's stops on bad books, and finding the book beside the program.
#include <gtest/gtest.h>
#include <algorithm>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "formats/book.h"
#include "formats/errors.h"
#include "tests/bookview/book_fixture.h"

namespace quillane::testing {
namespace {

TEST(OpenBook, WithATitlePage) {
  BookImage image;
  // The title bytes are not valid UTF-8. They must reach the caption unchanged.
  image.title = {"\x8f\x91\x96\xbc"};  // a Shift-JIS title, kept as bytes
  image.pages[0] = SimplePage({10, 20, 30}, {MakeLink(1, 2, 3, 4, 5)});
  RecordingHost host;
  Viewer viewer(host);
  viewer.OpenBook(AsStream(image.Build()));

  EXPECT_EQ(host.captions, std::vector<std::string>{"\x8f\x91\x96\xbc"});
  EXPECT_EQ(viewer.CurrentPage(), 0);
  EXPECT_EQ(viewer.HistoryState()->entries, std::vector<int32_t>{0});
  EXPECT_EQ(viewer.HistoryState()->index, 0);
  // Opening sets the timer to 0 and then 100, puts the title page in the history at index 0 and
  // loads its links.
  EXPECT_EQ(host.intervals, (std::vector<int>{0, 100}));
  EXPECT_EQ(viewer.ViewerPage()->Links[0], MakeLink(1, 2, 3, 4, 5));
  EXPECT_FALSE(viewer.ViewerPage()->Background.Empty());
  EXPECT_TRUE(viewer.CanCompose());
}

// With the title page absent, the history stays empty and every link is all zero words. A
// zero-size rectangle is never hit, so composing returns -1 over a white view.
TEST(OpenBook, WithoutATitlePageNothingCanBeHovered) {
  BookImage image;
  image.title = {"t"};
  RecordingHost host;
  Viewer viewer(host);
  viewer.OpenBook(AsStream(image.Build()));

  EXPECT_TRUE(viewer.HistoryState()->entries.empty());
  EXPECT_EQ(viewer.HistoryState()->index, 0);
  EXPECT_EQ(host.intervals, (std::vector<int>{0, 100}));
  for (const PageLink& link : viewer.ViewerPage()->Links)
    for (int w = 0; w < kLinkWordCount; ++w) ASSERT_EQ(link.word(w), 0);
  EXPECT_TRUE(viewer.ViewerPage()->Background.Empty());
  EXPECT_EQ(viewer.ComposeView(), -1);
  EXPECT_EQ(viewer.ViewBitmap()->PixelAt(0, 0), (Rgb{255, 255, 255}));
}

struct TextCase {
  const char* name;
  std::string raw;
  std::vector<std::string> lines;
};

TEST(OpenBook, TextSlotsFollowTheTextLineRule) {
  // The same raw text is used for both the title and the link list. CR LF, a lone CR and a lone LF
  // each end a line; a final line end adds no empty line; and a NUL ends the text, so "c" and "d"
  // are dropped.
  const TextCase cases[] = {
      {"no bytes", "", {}},
      {"one line without its line end", "abc", {"abc"}},
      {"empty first line", "\r\nsecond\r\n", {"", "second"}},
      {"blank line keeps the numbers after it", "zero\r\n\r\ntwo\r\n", {"zero", "", "two"}},
      {"lone CR and lone LF end lines", "a\rb\nc", {"a", "b", "c"}},
      {"a NUL ends the text", std::string("a\r\nb\0c\r\nd\r\n", 11), {"a", "b"}},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    BookImage image;
    image.use_raw_title = image.use_raw_link_list = true;
    image.raw_title = image.raw_link_list = c.raw;
    RecordingHost host;
    Viewer viewer(host);
    viewer.OpenBook(AsStream(image.Build()));
    EXPECT_EQ(*viewer.LinkList(), c.lines);
    // Of the title text only the caption's line is kept.
    const std::vector<std::string> first_line(c.lines.begin(),
                                              c.lines.begin() + std::min<size_t>(1, c.lines.size()));
    EXPECT_EQ(*viewer.TitleText(), first_line);
    // The caption is line 0 when there is one; otherwise it is left alone.
    if (c.lines.empty()) {
      EXPECT_TRUE(host.captions.empty());
    } else {
      EXPECT_EQ(host.captions, std::vector<std::string>{c.lines.front()});
    }
  }
}

TEST(OpenBook, KeepsNoMoreOutsideTargetLinesThanTargetsCanName) {
  // Lines 0 to 256 are all that targets -1 to -256 reach; a book of a
  // million short lines costs no more than those.
  std::string many;
  for (int k = 0; k < 1'000'000; ++k) many += "line " + std::to_string(k) + "\n";
  BookImage image;
  image.use_raw_title = image.use_raw_link_list = true;
  image.raw_title = image.raw_link_list = many;
  RecordingHost host;
  Viewer viewer(host);
  viewer.OpenBook(AsStream(image.Build()));
  ASSERT_EQ(viewer.LinkList()->size(), 257u);
  EXPECT_EQ(viewer.LinkList()->back(), "line 256");
  EXPECT_EQ(*viewer.TitleText(), std::vector<std::string>{"line 0"});
}

struct BadTextExtent {
  const char* name;
  int slot;
  int32_t offset;
  int32_t size;
};

TEST(OpenBook, BadTextExtentsStopTheStartUpWithTheReadError) {
  // A text extent of -1, -1 is an error here, although the same marking on a page or a background
  // means "none". Each case rewrites one directory entry after Build.
  const BadTextExtent cases[] = {
      {"title past the end", kTitleTextSlot, kBookBlobsAt, 1 << 24},
      {"title of the largest size", kTitleTextSlot, kBookBlobsAt, INT32_MAX},
      {"title at the largest offset", kTitleTextSlot, INT32_MAX, 1},
      {"title with a negative offset", kTitleTextSlot, -5, 3},
      {"title marked empty", kTitleTextSlot, -1, -1},
      {"title with a negative size", kTitleTextSlot, kBookBlobsAt, -1},
      {"list past the end", kLinkListSlot, kBookBlobsAt, 1 << 30},
      {"list with a negative offset", kLinkListSlot, INT32_MIN, 0},
      {"list with a negative size", kLinkListSlot, 0, INT32_MIN},
  };
  for (const BadTextExtent& c : cases) {
    SCOPED_TRACE(c.name);
    BookImage image;
    image.title = {"t"};
    image.pages[0] = SimplePage({1, 2, 3});
    std::vector<uint8_t> book = image.Build();
    SetSlotExtent(book, c.slot, c.offset, c.size);
    RecordingHost host;
    Viewer viewer(host);
    EXPECT_THROW(viewer.OpenBook(AsStream(book)), ReadError);
    // The start-up ended before the view was made or the timer started.
    EXPECT_FALSE(viewer.CanCompose());
    EXPECT_TRUE(host.intervals.empty());
    EXPECT_EQ(viewer.ComposeView(), -1);
    viewer.FormMouseDown();
    EXPECT_TRUE(host.intervals.empty());
  }
}

TEST(OpenBook, BookTooShortForTheListsExtent) {
  // The 244 zero bytes hold the first text's whole entry, reading offset 0 and size 0, but not all
  // of the list's entry, so reading that entry fails.
  std::vector<uint8_t> book(240 + 4, 0);  // slot 0 is (0, 0); slot 1 is cut short
  RecordingHost host;
  Viewer viewer(host);
  EXPECT_THROW(viewer.OpenBook(AsStream(book)), ReadError);
  EXPECT_FALSE(viewer.CanCompose());
}

TEST(OpenBook, ATitlePageThatFailsLeavesAViewerThatRuns) {
  BookImage image;
  image.title = {"t"};
  image.pages[0] = {};  // a present page of no bytes
  RecordingHost host;
  Viewer viewer(host);
  // Unlike a bad text extent, a failed title page throws only after the view, the timer and the
  // history entry are in place. The viewer keeps running with nothing hovered.
  EXPECT_THROW(viewer.OpenBook(AsStream(image.Build())), ReadError);
  EXPECT_EQ(host.intervals, (std::vector<int>{0, 100}));
  EXPECT_TRUE(viewer.CanCompose());
  EXPECT_EQ(viewer.HistoryState()->entries, std::vector<int32_t>{0});
  EXPECT_EQ(viewer.ComposeView(), -1);
}

class BesideTheProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named by process and test, so concurrent runs do not share it. Its "old.books"
    // subfolder puts a dot in a directory name.
    dir_ = std::filesystem::temp_directory_path() /
           ("bookview_start_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // This clears anything an earlier run with the same process number and test left behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "old.books");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void WriteBook(const std::filesystem::path& path) {
    BookImage image;
    image.title = {"beside"};
    image.pages[0] = SimplePage({1, 2, 3});
    const std::vector<uint8_t> bytes = image.Build();
    // The temporary stream is closed at the end of the statement, so the whole file is on disk
    // before Start reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  std::filesystem::path dir_;
};

TEST_F(BesideTheProgram, AMissingBookOrAFolderEndsTheStartUpQuietly) {
  RecordingHost host;
  Viewer viewer(host);
  // Start replaces "tale.exe" with "tale.dll". A missing file, and later a folder of that name,
  // both make Start return false without throwing, and nothing reaches the host.
  EXPECT_FALSE(viewer.Start((dir_ / "tale.exe").string()));
  std::filesystem::create_directory(dir_ / "tale.dll");
  EXPECT_FALSE(viewer.Start((dir_ / "tale.exe").string()));
  EXPECT_FALSE(viewer.HasBook());
  EXPECT_TRUE(host.intervals.empty());
  EXPECT_TRUE(host.captions.empty());
}

TEST_F(BesideTheProgram, TheBookIsTheProgramsNameWithDll) {
  WriteBook(dir_ / "old.books" / "tale.dll");
  RecordingHost host;
  Viewer viewer(host);
  // The program path has no extension and its folder name has a dot, yet the book is still found
  // as "tale.dll" in that folder.
  ASSERT_TRUE(viewer.Start((dir_ / "old.books" / "tale").string()));
  EXPECT_EQ(host.captions, std::vector<std::string>{"beside"});
  EXPECT_EQ(viewer.HistoryState()->index, 0);
  EXPECT_EQ(host.LastInterval(), 100);
}

TEST_F(BesideTheProgram, ASecondViewerCannotOpenTheBookUntilTheFirstCloses) {
  WriteBook(dir_ / "tale.dll");
  const std::string program = (dir_ / "tale.exe").string();
  const std::string book = (dir_ / "tale.dll").string();
  RecordingHost first_host, second_host;
  Viewer first(first_host), second(second_host);
  ASSERT_TRUE(first.Start(program));
  // The first viewer keeps the book open so that no one else can open it. The second Start must
  // throw FileOpenError, and creating a book at the same path must also fail.
  try {
    second.Start(program);
    FAIL() << "the second viewer opened a held book";
  } catch (const FileOpenError& e) {
    // The message is a fixed text that wraps the full book path.
    EXPECT_EQ(std::string(e.what()), "ファイル " + book + " は開けません");
  }
  EXPECT_FALSE(second.CanCompose());
  EXPECT_THROW(BuildBook("a", "b", "c", "d", book), FileCreateError);

  // Release closes the first viewer's book, after which the second viewer can start from the same
  // file.
  first.Release();
  EXPECT_FALSE(first.HasBook());
  ASSERT_TRUE(second.Start(program));
  EXPECT_EQ(second_host.captions, std::vector<std::string>{"beside"});
}

}  // namespace
}  // namespace quillane::testing
