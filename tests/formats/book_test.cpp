// The book's readers and its name rule, on books built in memory.
#include "formats/book.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "formats/errors.h"

namespace quillane {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// A book image of the full directory plus extra bytes, every slot empty.
MemoryStream EmptyBook(const std::string& blobs = "") {
  MemoryStream book;
  const std::vector<uint8_t> header(232, 0);
  book.WriteBuffer(header);
  // The 232-byte header and 5003 slots of 8 bytes end at 40256, where the blobs begin, and -1, -1
  // marks each slot empty.
  for (int s = 0; s < 5003; ++s) {
    book.WriteInt32(-1);
    book.WriteInt32(-1);
  }
  book.WriteBuffer(blobs.data(), blobs.size());
  return book;
}

// Slot entries lie at 232 + 8 × slot, offset first. The stream is left just after the entry, not
// at its end.
void SetSlot(MemoryStream& book, int slot, int32_t offset, int32_t size) {
  book.Seek(232 + 8 * slot);
  book.WriteInt32(offset);
  book.WriteInt32(size);
}

TEST(BookNameTest, ReplacesTheExtensionOfTheLastComponent) {
  const struct {
    const char* given;
    const char* book;
  } cases[] = {
      {"book.txt", "book.dll"},
      {"book", "book.dll"},
      {"my.book.txt", "my.book.dll"},
      {"/a.b/book", "/a.b/book.dll"},
      {"/books/mybook", "/books/mybook.dll"},
      {"/books/mybook.dll", "/books/mybook.dll"},
      {"rel/dir.x/tale.exe", "rel/dir.x/tale.dll"},
      {"book.", "book.dll"},
      {"/a/.hidden", "/a/.dll"},
      {"a:b.c", "a:b.dll"},  // a colon is an ordinary character here
      {"", ".dll"},
      // Shift-JIS "表" ends in 0x5C; only '/' separates folders.
      {"/\x95\x5C.x/y", "/\x95\x5C.x/y.dll"},
  };
  for (const auto& c : cases) EXPECT_EQ(BookName(c.given), c.book) << c.given;
}

TEST(BookNameTest, FolderPartEndsAtTheLastSlash) {
  EXPECT_EQ(FolderPart("/a/b/list.txt"), "/a/b/");
  EXPECT_EQ(FolderPart("lists/list.txt"), "lists/");
  EXPECT_EQ(FolderPart("/list.txt"), "/");
  EXPECT_EQ(FolderPart("list.txt"), "");
  EXPECT_EQ(FolderPart("a:b.txt"), "");
  EXPECT_EQ(FolderPart("/usr/lib/quillane/binder"), "/usr/lib/quillane/");
}

TEST(BookLayoutTest, SlotsLieWhereTheFileFormatPutsThem) {
  EXPECT_EQ(ExtentOffsetOfSlot(kTitleTextSlot), 232);
  EXPECT_EQ(ExtentOffsetOfSlot(kLinkListSlot), 240);
  EXPECT_EQ(ExtentOffsetOfSlot(PageSlot(0)), 256);
  // 40248 = 232 + 8 × 5002, the last of the 5003 slots. With PageSlot(0) at slot 3, page n is slot
  // n + 3.
  EXPECT_EQ(ExtentOffsetOfSlot(PageSlot(kMaxContentPages)), 40248);
  EXPECT_EQ(EmptyBook().Size(), kBookBlobsAt);
}

TEST(BookReaderTest, ReadsExtentsOfSlotsAndPages) {
  MemoryStream book = EmptyBook("xyz");
  // 40256 is the first blob byte, so slot 0 covers "xyz".
  SetSlot(book, 0, 40256, 3);
  SetSlot(book, 3, 40259, 0);
  // Slot 5002 is page 4999. The reader returns its values as stored, even a negative size.
  SetSlot(book, 5002, 7, -2);
  EXPECT_EQ(ReadBookExtent(book, 0), (Extent{40256, 3}));
  EXPECT_EQ(ReadBookExtent(book, 2), (Extent{-1, -1}));
  EXPECT_EQ(ReadPageExtent(book, 0), (Extent{40259, 0}));
  EXPECT_EQ(ReadPageExtent(book, 4999), (Extent{7, -2}));
  EXPECT_TRUE(ReadPageExtent(book, 1).IsEmpty());
  EXPECT_THROW(ReadBookExtent(book, 5003), ReadError);
  EXPECT_THROW(ReadBookExtent(book, -1), ReadError);
  EXPECT_THROW(ReadPageExtent(book, 5000), ReadError);
}

TEST(BookReaderTest, ShortBookIsAReadError) {
  MemoryStream book;
  book.WriteBuffer(std::vector<uint8_t>(244, 0));  // slot 0 whole, slot 1 half
  // All-zero bytes read back as offset 0, size 0.
  EXPECT_EQ(ReadBookExtent(book, 0), (Extent{0, 0}));
  try {
    ReadBookExtent(book, 1);
    FAIL() << "no error";
  } catch (const ReadError& e) {
    EXPECT_STREQ(e.what(), "ストリームからの読み込みエラー");
  }
}

TEST(BookReaderTest, BlobIsCopiedWholeAndBufferRewound) {
  MemoryStream book = EmptyBook("headPAGEtail");
  MemoryStream buffer;
  buffer.WriteBuffer("old bytes", 9);
  // 40256 + 4 skips "head", so the four bytes taken are "PAGE". The stale "old bytes" must be gone
  // afterwards.
  ReadBookBlob(book, {40256 + 4, 4}, buffer);
  EXPECT_EQ(std::string(buffer.bytes().begin(), buffer.bytes().end()), "PAGE");
  EXPECT_EQ(buffer.Position(), 0);
  // 40268 is the end of the 12-byte blob area: a zero-size blob there still lies inside the book.
  ReadBookBlob(book, {40256 + 12, 0}, buffer);  // a present blob at the very end
  EXPECT_EQ(buffer.Size(), 0);
}

TEST(BookReaderTest, BlobOutsideTheBookIsAReadErrorWithoutAllocating) {
  MemoryStream book = EmptyBook("abcd");
  // 40256 plus the four bytes "abcd".
  const int32_t end = 40260;
  const struct {
    const char* name;
    Extent extent;
  } cases[] = {
      {"empty extent", {-1, -1}},
      {"negative offset", {-5, 2}},
      {"negative size", {40256, -1}},
      {"one byte past the end", {40257, 4}},
      {"starts past the end", {end + 1, 0}},
      {"huge size", {40256, kMax}},
      {"offset plus size wraps 32 bits", {kMax, kMax}},
  };
  for (const auto& c : cases) {
    // A limit far below the sizes asked for: an allocation would show as
    // MemoryStreamError instead of ReadError.
    MemoryStream buffer(64);
    EXPECT_THROW(ReadBookBlob(book, c.extent, buffer), ReadError) << c.name;
    EXPECT_EQ(buffer.Size(), 0) << c.name;
  }
}

TEST(BookReaderTest, TextSlotGivesItsLines) {
  // Slot 0 gets the 12 bytes "Title\r\nsub\r\n". Slot 1 gets the 13 bytes after them. Lines split
  // on "\r\n" or "\n", and a final newline adds no empty line.
  MemoryStream book = EmptyBook(std::string("Title\r\nsub\r\nhttp://a\n\nx\0y", 25));
  SetSlot(book, 0, 40256, 12);
  SetSlot(book, 1, 40268, 13);
  MemoryStream buffer;
  EXPECT_EQ(ReadBookText(book, 0, buffer), (std::vector<std::string>{"Title", "sub"}));
  // The empty line between the two newlines is kept, and the text stops at the NUL, so "y" is
  // dropped.
  EXPECT_EQ(ReadBookText(book, 1, buffer), (std::vector<std::string>{"http://a", "", "x"}));
  // 40281 = 40256 + 25, the book's end, giving zero bytes and no lines.
  SetSlot(book, 1, 40281, 0);
  EXPECT_TRUE(ReadBookText(book, 1, buffer).empty());
  // 40270 + 100 runs past the book's end.
  SetSlot(book, 1, 40270, 100);
  EXPECT_THROW(ReadBookText(book, 1, buffer), ReadError);
}

}  // namespace
}  // namespace quillane
