// BuildBook on real files in a fresh folder per test. Books are checked
// against hand-computed offsets and bytes, decoded here independently.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/book.h"
#include "formats/errors.h"
#include "formats/stream.h"

namespace quillane {
namespace {

namespace fs = std::filesystem;

// 2^31 bytes, one more than a signed 32-bit directory word can hold.
constexpr int64_t kTwoGiB = int64_t{1} << 31;

// Decodes a little-endian 32-bit word: bytes 01 00 00 00 give 1, and FF FF FF FF give -1, the
// empty marker.
int32_t WordAt(const std::string& bytes, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

// The directory follows 232 zero bytes, eight bytes per slot, offset word then size word; 5003
// slots end at 232 + 8 × 5003 = 40256, where the blobs begin.
Extent SlotOf(const std::string& book, int slot) {
  return {WordAt(book, 232 + 8 * slot), WordAt(book, 236 + 8 * slot)};
}

// Meant for slots whose extent is not empty.
std::string BlobOf(const std::string& book, int slot) {
  const Extent e = SlotOf(book, slot);
  return book.substr(e.offset, e.size);
}

// The text of a failure, or "" when f succeeds.
template <typename F>
std::string ErrorOf(F f) {
  // Only Error is caught; any other exception escapes and fails the test by itself.
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

class BuildBookTest : public testing::Test {
 protected:
  // Each test runs in a fresh folder made current, since builds take relative names and may move
  // the current folder; canonical lets root_ compare equal to fs::current_path.
  void SetUp() override {
    old_folder_ = fs::current_path();
    std::string name = testing::TempDir() + "quillane_book_XXXXXX";
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    root_ = fs::canonical(name);
    fs::current_path(root_);
  }

  void TearDown() override {
    // Restored first, since a build may have left the current folder inside root_.
    fs::current_path(old_folder_);
    fs::remove_all(root_);
  }

  // Writes bytes to a file under the test folder, making its folders.
  std::string Put(const std::string& relative, const std::string& bytes) {
    // Returns the full path so tests can hand it to truncate or BuildBook.
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete when Put returns.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // A missing file reads as an empty string.
  std::string Get(const std::string& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::string Full(const std::string& relative) const { return (root_ / relative).string(); }

  // The standard three inputs besides the content list.
  void PutInputs() {
    Put("title.txt", "Tale\nsecond");   // 14 bytes once rewritten
    Put("links.txt", "http://x\r\n");   // 10 bytes
    Put("title.pag", "TITLEPAGE!");     // 10 bytes
  }

  // Builds root/book.dll from the standard inputs and the content list.
  void BuildWithList(const std::string& list) {
    Put("list.txt", list);
    // The output named "book.txt" still gives book.dll: its extension is replaced.
    BuildBook("title.txt", "links.txt", "title.pag", "list.txt", "book.txt");
  }

  // Full paths of everything below the folder, sorted, so comparing two listings catches any stray
  // temporary file.
  std::vector<std::string> Listing(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path old_folder_;
  fs::path root_;
};

// Lines fill slots 4 onward in order: p1 to 4, the blank line to 5, empty.pag to 6, p3 to 7,
// missing.pag to 8, sub to 9, p6 to 10. Blobs follow in slot order: 40256 for the 14-byte title
// text, 40270 for the links, 40280 for the title page, 40290 for AAAA, then 40294.
TEST_F(BuildBookTest, LaysOutHeaderDirectoryAndBlobs) {
  PutInputs();
  Put("p1.pag", "AAAA");
  Put("empty.pag", "");
  Put("p3.pag", "BB");
  fs::create_directory(root_ / "sub");
  Put("p6.pag", "C");
  BuildWithList("p1.pag\r\n\r\nempty.pag\r\np3.pag\r\nmissing.pag\r\nsub\r\np6.pag");

  const std::string book = Get("book.dll");
  // 40256 + 14 + 10 + 10 + 4 + 0 + 2 + 1 = 40297.
  ASSERT_EQ(book.size(), 40297u);
  EXPECT_EQ(book.substr(0, 232), std::string(232, '\0'));
  EXPECT_EQ(SlotOf(book, 0), (Extent{40256, 14}));
  EXPECT_EQ(SlotOf(book, 1), (Extent{40270, 10}));
  // Slot 2 is never filled by a build.
  EXPECT_EQ(SlotOf(book, 2), (Extent{-1, -1}));
  EXPECT_EQ(SlotOf(book, 3), (Extent{40280, 10}));
  EXPECT_EQ(SlotOf(book, 4), (Extent{40290, 4}));   // p1.pag
  EXPECT_EQ(SlotOf(book, 5), (Extent{-1, -1}));     // blank line
  EXPECT_EQ(SlotOf(book, 6), (Extent{40294, 0}));   // empty file: present, no bytes
  EXPECT_EQ(SlotOf(book, 7), (Extent{40294, 2}));   // p3.pag at the same offset
  EXPECT_EQ(SlotOf(book, 8), (Extent{-1, -1}));     // missing file
  EXPECT_EQ(SlotOf(book, 9), (Extent{-1, -1}));     // a folder
  EXPECT_EQ(SlotOf(book, 10), (Extent{40296, 1}));  // p6.pag
  // Slots 11 through 5002 stay empty; there are 5003 slots in all.
  for (int slot = 11; slot < 5003; ++slot) ASSERT_EQ(SlotOf(book, slot), (Extent{-1, -1})) << slot;
  // Blobs are packed back to back with no padding, the title text already rewritten with CRLF.
  EXPECT_EQ(book.substr(40256), "Tale\r\nsecond\r\nhttp://x\r\nTITLEPAGE!AAAABBC");
}

// A NUL cuts its line there and drops everything after it; an empty text stays empty instead of
// gaining a line end.
TEST_F(BuildBookTest, TextsAreStoredAsTextLines) {
  const struct {
    const char* name;
    std::string text;
    std::string stored;
  } cases[] = {
      {"no line end", "abc", "abc\r\n"},
      {"lf only", "a\nb\n", "a\r\nb\r\n"},
      {"cr only", "a\rb\r", "a\r\nb\r\n"},
      {"nul", std::string("ab\r\ncd\0ef\r\n", 11), "ab\r\ncd\r\n"},
      {"empty", "", ""},
      {"nul first", std::string("\0abc", 4), ""},
      {"blank lines", "\r\n\n", "\r\n\r\n"},
      {"shift-jis", "\x95\x5C\x8E\xA6\n", "\x95\x5C\x8E\xA6\r\n"},
  };
  PutInputs();
  for (const auto& c : cases) {
    Put("title.txt", c.text);
    Put("links.txt", c.text);
    // Both texts get the same input, so slot 1 starts right after slot 0's stored size.
    BuildWithList("");
    const std::string book = Get("book.dll");
    const auto size = static_cast<int32_t>(c.stored.size());
    EXPECT_EQ(SlotOf(book, 0), (Extent{40256, size})) << c.name;
    EXPECT_EQ(SlotOf(book, 1), (Extent{40256 + size, size})) << c.name;
    EXPECT_EQ(BlobOf(book, 0), c.stored) << c.name;
    EXPECT_EQ(BlobOf(book, 1), c.stored) << c.name;
  }
}

TEST_F(BuildBookTest, EmptyContentListLeavesEveryContentPageEmpty) {
  PutInputs();
  BuildWithList("");
  const std::string book = Get("book.dll");
  // 14 + 10 + 10 = 34 bytes of blobs after the header.
  EXPECT_EQ(book.size(), 40256u + 14 + 10 + 10);
  for (int slot = 4; slot < 5003; ++slot) ASSERT_EQ(SlotOf(book, slot), (Extent{-1, -1})) << slot;
}

// Slots 4 to 5002 take 4999 lines, so the two extra lines fall past the last slot.
TEST_F(BuildBookTest, LinesFromThe5000thOnHaveNoEffect) {
  PutInputs();
  Put("p.pag", "P");
  Put("extra.pag", "EXTRA");
  std::string list;
  for (int k = 0; k < 4999; ++k) list += "p.pag\r\n";
  list += "extra.pag\r\nextra.pag\r\n";
  BuildWithList(list);
  const std::string book = Get("book.dll");
  EXPECT_EQ(book.size(), 40256u + 34 + 4999);
  // The 4999th P lies 4998 bytes past the 34 bytes of texts and title page.
  EXPECT_EQ(SlotOf(book, 5002), (Extent{40256 + 34 + 4998, 1}));
  EXPECT_EQ(book.find("EXTRA"), std::string::npos);
}

// Nothing is trimmed: the lines with a leading space, a trailing space or a tab name missing
// files, and only the exact last line, slot 7, finds p.pag right after the 34 bytes.
TEST_F(BuildBookTest, LinesAreTakenExactlyAsWritten) {
  PutInputs();
  Put("p.pag", "P");
  BuildWithList(" p.pag\r\np.pag \r\np.pag\t\r\np.pag");
  const std::string book = Get("book.dll");
  for (int slot = 4; slot < 7; ++slot) EXPECT_TRUE(SlotOf(book, slot).IsEmpty()) << slot;
  EXPECT_EQ(SlotOf(book, 7), (Extent{40290, 1}));
}

// Absolute names keep the second build free of any folder move by the first; "two.book" becomes
// two.dll, and the page is stored twice around the blank line's empty slot, 200000 bytes.
TEST_F(BuildBookTest, TwoBuildsFromTheSameInputsAreByteIdentical) {
  PutInputs();
  Put("p.pag", std::string(100000, 'x'));
  Put("list.txt", Full("p.pag") + "\r\n\r\n" + Full("p.pag"));
  const auto build = [&](const std::string& out) {
    BuildBook(Full("title.txt"), Full("links.txt"), Full("title.pag"), Full("list.txt"), Full(out));
  };
  build("one");
  build("two.book");
  EXPECT_EQ(Get("one.dll").size(), 40256u + 34 + 200000);
  EXPECT_EQ(Get("one.dll"), Get("two.dll"));
}

TEST_F(BuildBookTest, ExistingBookIsReplaced) {
  PutInputs();
  Put("book.dll", std::string(50000, 'o'));
  BuildWithList("");
  // The 50000-byte old book is replaced, not reused.
  EXPECT_EQ(Get("book.dll").size(), 40256u + 34);
  // title.txt, links.txt, title.pag, list.txt and book.dll.
  EXPECT_EQ(Listing(root_).size(), 5u);  // the inputs, the list and the book
}

// Slot 4 takes ../pages/a.pag, slot 5 lists/b.pag rather than root's b.pag, and slot 6 an absolute
// name; afterwards the current folder is the list's folder.
TEST_F(BuildBookTest, RelativeNamesInTheListResolveAgainstItsFolder) {
  PutInputs();
  Put("pages/a.pag", "A");
  Put("lists/b.pag", "B");
  Put("b.pag", "wrong one");
  Put("lists/list.txt", "../pages/a.pag\r\nb.pag\r\n" + Full("pages/a.pag"));
  fs::create_directory(root_ / "out");
  // The book's relative name was fixed before the folder moved.
  BuildBook("title.txt", "links.txt", "title.pag", "lists/list.txt", "out/book");
  EXPECT_EQ(fs::current_path(), root_ / "lists");
  const std::string book = Get("out/book.dll");
  EXPECT_EQ(BlobOf(book, 4), "A");
  EXPECT_EQ(BlobOf(book, 5), "B");
  EXPECT_EQ(BlobOf(book, 6), "A");
  // out/book was not resolved against lists.
  EXPECT_FALSE(fs::exists(root_ / "lists/out"));

  // The next build's relative names start from the list's folder.
  Put("lists/t2.txt", "Second\r\n");
  Put("lists/l2.txt", "b.pag");
  Put("lists/p2.pag", "PAGE2");
  // Every relative name, the output's included, now resolves in lists, so again.dll lands there.
  BuildBook("t2.txt", "t2.txt", "p2.pag", "l2.txt", "again");
  EXPECT_EQ(fs::current_path(), root_ / "lists");
  const std::string again = Get("lists/again.dll");
  EXPECT_EQ(BlobOf(again, 0), "Second\r\n");
  EXPECT_EQ(BlobOf(again, 3), "PAGE2");
  EXPECT_EQ(BlobOf(again, 4), "B");
}

// A list named without a folder part leaves the current folder alone, and its p.pag is the one
// beside it.
TEST_F(BuildBookTest, ListGivenByABareNameKeepsTheCurrentFolder) {
  PutInputs();
  Put("lists/p.pag", "in lists");
  Put("p.pag", "beside");
  BuildWithList("p.pag");
  EXPECT_EQ(fs::current_path(), root_);
  EXPECT_EQ(BlobOf(Get("book.dll"), 4), "beside");
}

// Each case fails before anything is replaced; the output "book" would become book.dll.
TEST_F(BuildBookTest, FailedBuildLeavesTheOldBookAndNoTemporaryFile) {
  PutInputs();
  // An empty list, so only the named missing input causes the failure.
  Put("list.txt", "");
  const struct {
    const char* name;
    const char* title_text;
    const char* link_list;
    const char* title_page;
    const char* content_list;
    const char* error;
  } cases[] = {
      {"title text missing", "nope.txt", "links.txt", "title.pag", "list.txt",
       "ファイル nope.txt は開けません"},
      {"link list missing", "title.txt", "gone/links.txt", "title.pag", "list.txt",
       "ファイル gone/links.txt は開けません"},
      {"title page missing", "title.txt", "links.txt", "none.pag", "list.txt",
       "ファイル none.pag は開けません"},
      {"content list missing", "title.txt", "links.txt", "title.pag", "nolist.txt",
       "ファイル nolist.txt は開けません"},
      {"empty name", "", "links.txt", "title.pag", "list.txt", "ファイル  は開けません"},
      {"folder as title page", "title.txt", "links.txt", ".", "list.txt",
       "ファイル . は開けません"},
  };
  Put("book.dll", "OLD BOOK");
  // Taken once the old book exists; every case must leave exactly this listing.
  const std::vector<std::string> before = Listing(root_);
  // The open error names the file as given, an empty name included, and a folder is refused like a
  // missing file.
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] {
                BuildBook(c.title_text, c.link_list, c.title_page, c.content_list, "book");
              }),
              c.error)
        << c.name;
    EXPECT_EQ(Get("book.dll"), "OLD BOOK") << c.name;
    EXPECT_EQ(Listing(root_), before) << c.name;
  }
}

// The list opened, so the folder moved to lists before the held page failed to open.
TEST_F(BuildBookTest, FailureAfterTheListLeavesTheFolderAtTheList) {
  PutInputs();
  Put("lists/held.pag", "H");
  Put("lists/list.txt", "held.pag");
  Put("book.dll", "OLD BOOK");
  // While writer lives, the build's open of held.pag fails; the error names the line as written.
  FileStream writer = FileStream::Create(Full("lists/held.pag"));  // another program writing it
  EXPECT_EQ(ErrorOf([&] {
              BuildBook("title.txt", "links.txt", "title.pag", "lists/list.txt", "book");
            }),
            "ファイル held.pag は開けません");
  EXPECT_EQ(fs::current_path(), root_ / "lists");
  EXPECT_EQ(Get("book.dll"), "OLD BOOK");
  // Only held.pag and list.txt: no temporary file in the list's folder.
  EXPECT_EQ(Listing(root_ / "lists").size(), 2u);
}

// A FIFO is refused as an open error both as the title text and as a list line, instead of being
// read.
TEST_F(BuildBookTest, PipesAreNotReadButRefused) {
  PutInputs();
  ASSERT_EQ(::mkfifo(Full("pipe").c_str(), 0600), 0);
  Put("book.dll", "OLD BOOK");
  EXPECT_EQ(ErrorOf([&] { BuildBook("pipe", "links.txt", "title.pag", "list.txt", "book"); }),
            "ファイル pipe は開けません");
  EXPECT_EQ(ErrorOf([&] { BuildWithList("pipe"); }), "ファイル pipe は開けません");
  EXPECT_EQ(Get("book.dll"), "OLD BOOK");
}

// Readers that deny writing do not stop the build reading the same files.
TEST_F(BuildBookTest, InputsMayBeSharedWithOtherReaders) {
  PutInputs();
  Put("p.pag", "P");
  FileStream reader = FileStream::Open(Full("p.pag"), Share::kDenyWrite);
  FileStream title_reader = FileStream::Open(Full("title.txt"), Share::kDenyWrite);
  BuildWithList("p.pag");
  EXPECT_EQ(BlobOf(Get("book.dll"), 4), "P");
}

// Each spelling of the output, plain, through sub/.., absolute, or from the list's folder, is
// refused with the open error naming the line as written, with or without an old book.
TEST_F(BuildBookTest, ListNamingTheBookBeingBuiltIsAnOpenError) {
  PutInputs();
  Put("p.pag", "P");
  fs::create_directory(root_ / "sub");
  const struct {
    const char* name;
    bool old_book;
    const char* list;
    std::string line;
  } cases[] = {
      {"old book, held while it is replaced", true, "list.txt", "book.dll"},
      {"no book yet", false, "list.txt", "book.dll"},
      {"no book yet, named another way", false, "list.txt", "sub/../book.dll"},
      {"no book yet, named in full", false, "list.txt", Full("book.dll")},
      {"no book yet, named from the list's folder", false, "sub/list.txt", "../book.dll"},
  };
  for (const auto& c : cases) {
    // Each case starts from root_, since a build may have moved the folder into sub.
    fs::current_path(root_);
    fs::remove(root_ / "book.dll");
    if (c.old_book) Put("book.dll", "OLD BOOK");
    Put(c.list, "p.pag\r\n" + c.line);
    const std::vector<std::string> before = Listing(root_);
    EXPECT_EQ(ErrorOf([&] {
                BuildBook(Full("title.txt"), Full("links.txt"), Full("title.pag"), c.list, "book");
              }),
              "ファイル " + c.line + " は開けません")
        << c.name;
    EXPECT_EQ(Listing(root_), before) << c.name;  // no book, no temporary file
    if (c.old_book) {
      EXPECT_EQ(Get("book.dll"), "OLD BOOK") << c.name;
    }
  }
  // A missing page of another name still gives the empty Extent.
  fs::current_path(root_);
  fs::remove(root_ / "book.dll");
  // other.dll, book without extension and sub/book.dll name missing files, not the output, so
  // slots 4 to 6 stay empty.
  BuildWithList("other.dll\r\nbook\r\nsub/book.dll");
  for (int slot = 4; slot < 7; ++slot) EXPECT_TRUE(SlotOf(Get("book.dll"), slot).IsEmpty()) << slot;
}

// The output "alias" becomes alias.dll, a link to real/out.dll; naming the link, its target or the
// target through the shelf link is refused, as is the link when the output is real/out.
TEST_F(BuildBookTest, ListNamingANewBookThroughALinkIsAnOpenError) {
  PutInputs();
  Put("p.pag", "P");
  fs::create_directory(root_ / "sub");
  fs::create_directory(root_ / "real");
  // A dangling link: its target does not exist when the build starts.
  fs::create_symlink("real/out.dll", root_ / "alias.dll");  // to a book not built yet
  fs::create_directory_symlink("real", root_ / "shelf");
  const struct {
    const char* output;
    const char* line;
  } cases[] = {
      {"alias", "../alias.dll"},     // the book's own name, a link
      {"alias", "../real/out.dll"},  // the file that the book's name leads to
      {"real/out", "../alias.dll"},  // a link to the book
      {"alias", "../shelf/out.dll"}, // through a link to its folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " listing " + c.line);
    fs::current_path(root_);
    Put("sub/list.txt", std::string("p.pag\r\n") + c.line);
    const std::vector<std::string> before = Listing(root_);
    EXPECT_EQ(ErrorOf([&] {
                BuildBook(Full("title.txt"), Full("links.txt"), Full("title.pag"), "sub/list.txt",
                          c.output);
              }),
              std::string("ファイル ") + c.line + " は開けません");
    EXPECT_EQ(Listing(root_), before) << "no book, no temporary file";
  }
}

// book.dll is held with no sharing, so creating the book fails before the list is read.
TEST_F(BuildBookTest, BookThatCannotBeCreatedIsACreateError) {
  PutInputs();
  Put("lists/list.txt", "");
  Put("book.dll", "OLD BOOK");
  {
    FileStream viewer = FileStream::Open(Full("book.dll"), Share::kDenyAll);
    EXPECT_EQ(ErrorOf([&] {
                BuildBook("title.txt", "links.txt", "title.pag", "lists/list.txt", "book.txt");
              }),
              "ファイル book.dll を作成できません");
  }
  EXPECT_EQ(Get("book.dll"), "OLD BOOK");
  // Nothing was read: the folder did not move to the list.
  EXPECT_EQ(fs::current_path(), root_);

  // "nowhere/b.x" becomes nowhere/b.dll, whose missing folder makes creation fail; a folder
  // already named book2.dll fails the same way.
  EXPECT_EQ(ErrorOf([&] {
              BuildBook("title.txt", "links.txt", "title.pag", "lists/list.txt", "nowhere/b.x");
            }),
            "ファイル nowhere/b.dll を作成できません");
  fs::create_directory(root_ / "book2.dll");
  EXPECT_EQ(ErrorOf([&] {
              BuildBook("title.txt", "links.txt", "title.pag", "lists/list.txt", "book2");
            }),
            "ファイル book2.dll を作成できません");
}

TEST_F(BuildBookTest, BookNamingAPipeIsACreateErrorAndThePipeStays) {
  PutInputs();
  Put("list.txt", "");
  ASSERT_EQ(::mkfifo(Full("pipe.dll").c_str(), 0600), 0);
  // Wrapped so both halves run the same build.
  const auto build = [] {
    return ErrorOf([] { BuildBook("title.txt", "links.txt", "title.pag", "list.txt", "pipe"); });
  };
  // With no reader at the other end, holding the pipe would wait for one:
  // the child's alarm turns a wait into a failure.
  EXPECT_EXIT(
      {
        ::alarm(10);
        ::_exit(build() == "ファイル pipe.dll を作成できません" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // With a reader there, nothing waits, but the pipe must not be renamed over.
  const int reader = ::open(Full("pipe.dll").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // Even with a reader attached, the pipe is not replaced.
  EXPECT_EQ(build(), "ファイル pipe.dll を作成できません");
  ::close(reader);
  struct stat st;
  ASSERT_EQ(::stat(Full("pipe.dll").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // title.txt, links.txt, title.pag, list.txt and pipe.dll: no book and no temporary file.
  EXPECT_EQ(Listing(root_).size(), 5u);  // the inputs, the list and the pipe
}

// A 2 GiB page cannot be described by a signed 32-bit size word, so it is a write error whether it
// is the title page or a content page.
TEST_F(BuildBookTest, BlobTooLongForTheFormatIsAWriteError) {
  PutInputs();
  Put("book.dll", "OLD BOOK");
  const std::string huge = Put("huge.pag", "");
  ASSERT_EQ(::truncate(huge.c_str(), kTwoGiB), 0);  // sparse: no disk, no reading
  const std::vector<std::string> before = Listing(root_);
  EXPECT_EQ(ErrorOf([&] {
              BuildBook("title.txt", "links.txt", "huge.pag", "list.txt", "book");
            }),
            "ストリームへの書き込みエラー");
  EXPECT_EQ(ErrorOf([&] { BuildWithList("huge.pag"); }), "ストリームへの書き込みエラー");
  EXPECT_EQ(Get("book.dll"), "OLD BOOK");
  // BuildWithList wrote list.txt after before was taken; nothing else is new.
  EXPECT_EQ(Listing(root_).size(), before.size() + 1);  // only list.txt is new
}

TEST_F(BuildBookTest, FailedWriteLeavesTheOldBookAndNoTemporaryFile) {
  PutInputs();
  Put("p.pag", std::string(5000, 'p'));
  Put("list.txt", "p.pag");
  Put("book.dll", "OLD BOOK");
  const std::vector<std::string> before = Listing(root_);
  // A disk_space of 40256 + 100 lets the header through and fails partway into the blobs.
  const struct {
    const char* name;
    FaultPlan plan;
    const char* error;
  } cases[] = {
      {"first write refused", {.fail_write_call = 1}, "ストリームへの書き込みエラー"},
      {"disk full in the blobs", {.disk_space = 40256 + 100}, "ストリームへの書き込みエラー"},
      {"flush fails", {.fail_flush = true}, "ストリームへの書き込みエラー"},
      {"staging cannot grow", {.memory_limit = 4096},
       "メモリストリームの拡大中にメモリが足りなくなりました"},
  };
  // c is a copy, since SetFaultPlan takes a pointer whose plan the build updates.
  for (auto c : cases) {
    SetFaultPlan(&c.plan);
    const std::string error = ErrorOf([&] {
      BuildBook("title.txt", "links.txt", "title.pag", "list.txt", "book");
    });
    SetFaultPlan(nullptr);
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(Get("book.dll"), "OLD BOOK") << c.name;
    EXPECT_EQ(Listing(root_), before) << c.name;
  }
}

// The first write carries the 40256 bytes of header and directory, the second 34 + 3 × 300000
// bytes of blobs, the page stored three times.
TEST_F(BuildBookTest, BookIsWrittenFrontToBackInTwoWrites) {
  PutInputs();
  Put("p.pag", std::string(300000, 'p'));
  FaultPlan plan;
  SetFaultPlan(&plan);
  BuildWithList("p.pag\r\np.pag\r\n\r\np.pag");
  SetFaultPlan(nullptr);
  EXPECT_EQ(plan.write_calls, 2);  // header with directory, then all blobs
  EXPECT_EQ(plan.bytes_written, 40256 + 34 + 900000);
}

// The child's address space is capped at its current size plus 256 MiB, too little to stage a 1
// GiB page, so the build gives the memory stream error.
TEST_F(BuildBookTest, StagingThatCannotGrowIsAMemoryStreamError) {
  PutInputs();
  Put("book.dll", "OLD BOOK");
  const std::string big = Put("big.pag", "");
  ASSERT_EQ(::truncate(big.c_str(), int64_t{1} << 30), 0);
  Put("list.txt", "big.pag");
  // In a child whose address space cannot take another gibibyte.
  EXPECT_EXIT(
      {
        rlimit limit{};
        std::ifstream statm("/proc/self/statm");
        size_t pages = 0;
        statm >> pages;
        limit.rlim_cur = limit.rlim_max = pages * ::sysconf(_SC_PAGESIZE) + (size_t{256} << 20);
        ::setrlimit(RLIMIT_AS, &limit);
        const std::string error = ErrorOf([&] {
          BuildBook("title.txt", "links.txt", "title.pag", "list.txt", "book");
        });
        ::_exit(error == "メモリストリームの拡大中にメモリが足りなくなりました" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // The child's failed build left the old book untouched.
  EXPECT_EQ(Get("book.dll"), "OLD BOOK");
}

// The staging room is taken ahead for the pages' total size, but never for
// more than a book of 2^31 bytes holds. The plan refuses every block over
// 64 MiB, so nothing is really allocated and each build stops at its first
// page; what matters is the largest block it asked for on the way.
TEST_F(BuildBookTest, StagingRoomIsTakenAheadOnlyForWhatABookCanHold) {
  // First case: 1 GiB + 0.5 GiB + 34 bytes fits under 2^31, so one block of at least that size is
  // asked for ahead. Second: 1 GiB + 1 GiB + 1 passes 2^31, so nothing is reserved and the largest
  // request is the first page's 1 GiB, plus at most 64 bytes.
  PutInputs();
  Put("book.dll", "OLD BOOK");
  const struct {
    const char* name;
    std::vector<int64_t> pages;
    int64_t largest_block_from;  // the least and most that may be asked
    int64_t largest_block_to;
  } cases[] = {
      {"pages of 1.5 GiB: room for all of them", {kTwoGiB / 2, kTwoGiB / 4},
       kTwoGiB * 3 / 4 + 34, kTwoGiB},
      {"pages of 2 GiB and a byte: none ahead", {kTwoGiB / 2, kTwoGiB / 2 + 1},
       kTwoGiB / 2, kTwoGiB / 2 + 64},
  };
  for (const auto& c : cases) {
    std::string list;
    for (size_t k = 0; k < c.pages.size(); ++k) {
      const std::string name = "sparse" + std::to_string(k) + ".pag";
      ASSERT_EQ(::truncate(Put(name, "").c_str(), c.pages[k]), 0);  // no disk, no reading
      list += name + "\r\n";
    }
    // Any block over 64 MiB is refused, so the first large request fails.
    FaultPlan plan{.memory_limit = size_t{64} << 20};
    SetFaultPlan(&plan);
    const std::string error = ErrorOf([&] { BuildWithList(list); });
    SetFaultPlan(nullptr);
    EXPECT_EQ(error, "メモリストリームの拡大中にメモリが足りなくなりました") << c.name;
    EXPECT_GE(static_cast<int64_t>(plan.largest_block), c.largest_block_from) << c.name;
    EXPECT_LE(static_cast<int64_t>(plan.largest_block), c.largest_block_to) << c.name;
    EXPECT_EQ(Get("book.dll"), "OLD BOOK") << c.name;
  }
}

// The child's cap of current size plus 96 MiB leaves room for these texts' bytes several times
// over, but not for one string object per line.
TEST_F(BuildBookTest, TextsOfManyShortLinesCostNoMoreThanTheirBytes) {
  PutInputs();
  Put("p.pag", "P");
  const std::string blank_lines(4 << 20, '\n');
  Put("title.txt", blank_lines);
  // The list's first line is p.pag for slot 4 and its second is blank for slot 5; the millions of
  // further lines fall past slot 5002.
  Put("list.txt", "p.pag\n" + blank_lines);
  // In a child whose address space has room for the texts' bytes several
  // times over, but not for a string per line.
  EXPECT_EXIT(
      {
        rlimit limit{};
        std::ifstream statm("/proc/self/statm");
        size_t pages = 0;
        statm >> pages;
        limit.rlim_cur = limit.rlim_max = pages * ::sysconf(_SC_PAGESIZE) + (size_t{96} << 20);
        ::setrlimit(RLIMIT_AS, &limit);
        const std::string error = ErrorOf([&] {
          BuildBook("title.txt", "links.txt", "title.pag", "list.txt", "book");
        });
        ::_exit(error.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  const std::string book = Get("book.dll");
  // 4 MiB of LF stored as CRLF give 8 MiB, at the first blob offset.
  EXPECT_EQ(SlotOf(book, 0), (Extent{40256, 8 << 20}));
  EXPECT_EQ(BlobOf(book, 3), "TITLEPAGE!");
  EXPECT_EQ(BlobOf(book, 4), "P");
  EXPECT_TRUE(SlotOf(book, 5).IsEmpty());
}

}  // namespace
}  // namespace quillane
