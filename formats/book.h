// The book file: a title text, an outside-target list, a title page and up
// to 4999 content pages in one file.
//
//   0      header: 232 bytes of 0, read by no one
//   232    the book directory: 5003 Extents, slot 0 first
//   40256  the blobs, in slot order, back to back, no padding
//
// Slots: 0 the title text, 1 the outside-target list (text lines, CR LF after
// each), 2 reserved (always the empty Extent), 3 the title page (page 0),
// 3 + p content page p for p = 1..4999 (page files copied byte for byte).
// Every word is a signed 32-bit little-endian integer; offsets count from the
// first byte of the file. The empty Extent is (-1, -1); (offset, 0) with an
// offset other than -1 is a present blob of no bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/page.h"
#include "formats/stream.h"
#include "formats/text_lines.h"

namespace quillane {

inline constexpr int32_t kBookHeaderSize = 232;
inline constexpr int32_t kBookDirectoryAt = kBookHeaderSize;
inline constexpr int kBookSlotCount = 5003;
inline constexpr int32_t kBookExtentSize = 8;
inline constexpr int32_t kBookBlobsAt = kBookDirectoryAt + kBookSlotCount * kBookExtentSize;
static_assert(kBookBlobsAt == 40256);

inline constexpr int kTitleTextSlot = 0;
inline constexpr int kLinkListSlot = 1;
inline constexpr int kReservedSlot = 2;
inline constexpr int kTitlePageSlot = 3;
// Pages 0 (the title page) to 4999; page p lives in slot 3 + p.
inline constexpr int kMaxContentPages = 4999;
inline constexpr int kBookPageCount = kMaxContentPages + 1;

constexpr int PageSlot(int page) { return kTitlePageSlot + page; }
constexpr int64_t ExtentOffsetOfSlot(int slot) {
  return kBookDirectoryAt + int64_t{kBookExtentSize} * slot;
}

// The Extent of slot 0..5002, read at its absolute place in book (the read
// position moves there first). ReadError when the book is too short for it
// or slot lies outside the directory.
Extent ReadBookExtent(Stream& book, int slot);
// The Extent of page 0..4999 (slot 3 + page).
Extent ReadPageExtent(Stream& book, int page);

// Empties buffer and copies the blob that extent names into it, leaving
// buffer's position at 0. The extent is checked against the book's length
// before anything is allocated: a negative offset or size, or a blob that
// reaches past the end, is a ReadError. A size of 0 copies nothing.
void ReadBookBlob(Stream& book, Extent extent, MemoryStream& buffer);

// Reads the text slot (0 or 1) into buffer and returns its text lines.
// ReadError as ReadBookExtent and ReadBookBlob.
// Only the first max_lines lines are kept, for readers that use no more.
std::vector<std::string> ReadBookText(Stream& book, int slot, MemoryStream& buffer,
                                      size_t max_lines = kAllTextLines);

// The book's file name for a name the user chose: its extension (from the
// last dot of the last path component on) replaced by ".dll", or ".dll"
// appended when the last component has no dot. '/' is the only folder
// separator; it is an ASCII byte below 0x40, so it is never the second byte
// of a Shift-JIS character.
std::string BookName(const std::string& name);

// The folder part of a name: everything up to and including its last '/';
// empty when the name has none.
std::string FolderPart(const std::string& name);

// Builds the book file BookName(output) from the title text file, the
// outside-target list file, the title page file and the content list file
// (one page file name a line; lines from the 5000th on are ignored). Relative
// names resolve against the current folder when each file is opened; after
// the content list is read the current folder moves to the list's folder and
// stays there, also when the build then fails. A blank line, a missing file
// or a folder gives the empty Extent; an existing empty file a blob of size 0.
//
// The book is written under a temporary name beside it and put in place only
// when complete, so a failed build leaves any old book as it was. Errors:
// FileCreateError (with the ".dll" name) when the book cannot be created, is
// not a plain file, or another opener holds it; FileOpenError (name as
// given) for an input that is missing, cannot be opened or is not a plain
// file (a pipe, a device), and for a content line naming the book itself;
// WriteError for a short write or a blob the format cannot place (beginning
// at or past 2^31, or that long); MemoryStreamError when the staging buffer
// cannot grow; ReadError when an input shrinks while it is read.
void BuildBook(const std::string& title_text, const std::string& link_list,
               const std::string& title_page, const std::string& content_list,
               const std::string& output);

}  // namespace quillane
