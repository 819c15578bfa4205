// The page file: a background, 256 picture slots and 256 links.
//
//   0      Extent of the background
//   8      256 Extents of the picture slots, slot 0 first
//   2056   Extent of the link table (its size word is always 7168)
//   2064   the pictures' JPEG streams, background first, then slots in order
//   ...    the link table: 256 records of seven words
//
// Every word is a signed 32-bit little-endian integer; offsets count from
// the first byte of the file; an offset of -1 marks an absent picture.
#pragma once

#include <array>
#include <cstdint>

#include "formats/picture.h"
#include "formats/stream.h"

namespace quillane {

inline constexpr int kSlotCount = 256;
inline constexpr int kLinkCount = 256;
inline constexpr int32_t kPageDirectorySize = 2064;
inline constexpr int32_t kLinkTableExtentAt = 2056;
inline constexpr int kLinkWordCount = 7;
inline constexpr int32_t kLinkRecordSize = kLinkWordCount * 4;
inline constexpr int32_t kLinkTableSize = kLinkCount * kLinkRecordSize;  // 7168
inline constexpr int kPlaceholderWidth = 640;
inline constexpr int kPlaceholderHeight = 480;

// Where one blob lies in its file.
struct Extent {
  int32_t offset = -1;
  int32_t size = -1;

  bool IsEmpty() const { return offset == -1; }
  friend bool operator==(const Extent&, const Extent&) = default;
};

// One link; the words in file order. The defaults are the empty link.
struct PageLink {
  int32_t left = -1;
  int32_t top = -1;
  int32_t right = -1;
  int32_t bottom = -1;
  int32_t target = -1;
  int32_t reserved = 0;
  int32_t picture_slot = -1;

  // Word i of the record, 0 (left) to 6 (picture slot).
  int32_t& word(int i);
  int32_t word(int i) const { return const_cast<PageLink*>(this)->word(i); }
  // The mouse is inside when left < x < right and top < y < bottom.
  bool Contains(int32_t x, int32_t y) const {
    return x > left && x < right && y > top && y < bottom;
  }
  friend bool operator==(const PageLink&, const PageLink&) = default;
};

struct Page {
  Picture Background;
  std::array<Picture, kSlotCount> Slots;
  std::array<PageLink, kLinkCount> Links;
};

// Writes page to out in one forward pass, directory first. An empty
// background first becomes the placeholder (white, with a black frame), and
// every imported picture becomes stored. Errors: WriteError (also for an
// offset the format cannot hold), JpegError, MemoryStreamError; what was
// written stays in out, and the page keeps what was done to it.
void WritePage(Page& page, Stream& out);
// WritePage with offsets and lengths bounded by max_offset rather than the
// format's 2^31 - 1, so that the bound can be exercised with small pages.
void WritePageWithOffsetLimit(Page& page, Stream& out, int64_t max_offset);

// The three steps of reading a page, in this order; each replaces its part
// of the page and stops at the first failure (ReadError for anything outside
// the stream, JpegError for a rejected header). Nothing is decoded.
void ReadPageBackground(Stream& in, Page& page);
void ReadPageSlots(Stream& in, Page& page);
// Slot i of the slot step alone; ReadPageSlots is these for 0 to 255.
void ReadPageSlot(Stream& in, Page& page, int slot);
void ReadPageLinks(Stream& in, Page& page);
// All three steps.
void ReadPage(Stream& in, Page& page);

// The placeholder background: 640 x 480 white with a 1-pixel black frame.
Bitmap PlaceholderBackground();

}  // namespace quillane
