/*
 * Builds book and page files in memory for the viewer's tests, and alters them to make bad input.
 * BookImage::Build writes a directory of kBookBlobsAt zero bytes and marks every slot empty. It
 * then appends the title text, the link list and each page, and records each one's offset and size
 * in its slot through SetSlotExtent and PutWord. WithUndecodableSlot reads a slot's extent from
 * the page's own directory and damages that JPEG's frame header in place. AsStream hands the
 * finished bytes to the viewer as a rewound MemoryStream.
 */
#include "tests/bookview/book_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "formats/book.h"
#include "formats/text_lines.h"

namespace quillane::testing {

Bitmap Solid(int width, int height, Rgb colour) {
  Bitmap b(width, height);
  b.Fill(colour);
  return b;
}

PageLink MakeLink(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t target,
                  int32_t picture_slot) {
  PageLink link;
  link.left = left;
  link.top = top;
  link.right = right;
  link.bottom = bottom;
  link.target = target;
  link.picture_slot = picture_slot;
  return link;
}

std::vector<uint8_t> PageBytes(Page& page) {
  MemoryStream out;
  WritePage(page, out);
  return {out.bytes().begin(), out.bytes().end()};
}

std::vector<uint8_t> SimplePage(Rgb background, const std::vector<PageLink>& links) {
  Page page;
  page.Background.Assign(Solid(64, 48, background));
  // Link i of the vector becomes the page's link i, so the order of the list sets each link's
  // index.
  for (size_t i = 0; i < links.size(); ++i) page.Links[i] = links[i];
  return PageBytes(page);
}

void PutWord(std::vector<uint8_t>& bytes, size_t at, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  // The cast to unsigned makes the shifts well defined for negative values: -1 writes FF FF FF FF,
  // and 0x12345678 writes 78 56 34 12.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> TooBigToDecode(std::vector<uint8_t> jpeg) {
  const uint8_t sof[2] = {0xFF, 0xC0};
  auto at = std::search(jpeg.begin(), jpeg.end(), sof, sof + 2);
  // A missing SOF0 marker fails the test but the bytes come back unchanged, so the caller still
  // gets a stream to feed the viewer.
  EXPECT_NE(at, jpeg.end());
  if (at == jpeg.end()) return jpeg;
  // The frame header: marker, length (2), precision (1), then height and width.
  const size_t height = static_cast<size_t>(at - jpeg.begin()) + 5;
  // The height is written big-endian as 0x40 0x00, which is 16384, and the width two bytes on gets
  // the same value.
  jpeg[height] = 0x40, jpeg[height + 1] = 0x00;
  jpeg[height + 2] = 0x40, jpeg[height + 3] = 0x00;
  return jpeg;
}

std::vector<uint8_t> WithUndecodableSlot(std::vector<uint8_t> page, int slot) {
  auto word = [&page](size_t at) {
    return static_cast<size_t>(uint32_t{page[at]} | uint32_t{page[at + 1]} << 8 |
                               uint32_t{page[at + 2]} << 16 | uint32_t{page[at + 3]} << 24);
  };
  // Each extent is 8 bytes, an offset word and then a size word, so slot 2's extent is read at 24
  // and 28.
  const size_t extent = 8 + 8 * static_cast<size_t>(slot);  // behind the background's
  const size_t offset = word(extent), size = word(extent + 4);
  const auto begin = page.begin() + static_cast<std::ptrdiff_t>(offset);
  const std::vector<uint8_t> bad =
      TooBigToDecode({begin, begin + static_cast<std::ptrdiff_t>(size)});
  // TooBigToDecode keeps the length, so the page's size and every other extent stay valid after
  // the copy.
  std::copy(bad.begin(), bad.end(), begin);
  return page;
}

namespace {

std::string TextBytes(const std::vector<std::string>& lines) {
  MemoryStream out;
  WriteTextLines(lines, out);
  return {out.bytes().begin(), out.bytes().end()};
}

}  // namespace

std::vector<uint8_t> BookImage::Build() const {
  // The zeroed directory sits in front, so the first blob starts at kBookBlobsAt.
  std::vector<uint8_t> book(kBookBlobsAt, 0);
  // An offset and size of -1 mark a slot as absent; only the slots filled below get real extents.
  for (int slot = 0; slot < kBookSlotCount; ++slot) SetSlotExtent(book, slot, -1, -1);
  auto add = [&book](int slot, const uint8_t* data, size_t size) {
    // The offset is the book's size before the insert, so the blobs follow one another with no
    // gaps.
    SetSlotExtent(book, slot, static_cast<int32_t>(book.size()), static_cast<int32_t>(size));
    book.insert(book.end(), data, data + size);
  };
  const std::string t = use_raw_title ? raw_title : TextBytes(title);
  const std::string l = use_raw_link_list ? raw_link_list : TextBytes(link_list);
  add(kTitleTextSlot, reinterpret_cast<const uint8_t*>(t.data()), t.size());
  add(kLinkListSlot, reinterpret_cast<const uint8_t*>(l.data()), l.size());
  // The map walks pages in ascending number, so page blobs appear in the file in page order.
  for (const auto& [page, bytes] : pages) add(PageSlot(page), bytes.data(), bytes.size());
  return book;
}

void SetSlotExtent(std::vector<uint8_t>& book, int slot, int32_t offset, int32_t size) {
  const auto at = static_cast<size_t>(ExtentOffsetOfSlot(slot));
  PutWord(book, at, offset);
  PutWord(book, at + 4, size);
}

std::unique_ptr<MemoryStream> AsStream(const std::vector<uint8_t>& bytes) {
  auto stream = std::make_unique<MemoryStream>();
  stream->WriteBuffer(bytes.data(), bytes.size());
  // Writing leaves the position at the end; rewinding lets the reader start at byte 0.
  stream->Seek(0);
  return stream;
}

bool Near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

}  // namespace quillane::testing
