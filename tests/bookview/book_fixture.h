// Books built in memory for the viewer's tests, and a host that records what
// the viewer asks of its window.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bookview/viewer.h"
#include "formats/bitmap.h"
#include "formats/page.h"
#include "formats/stream.h"

namespace quillane::testing {

Bitmap Solid(int width, int height, Rgb colour);

// A link with its rectangle, target and picture slot.
PageLink MakeLink(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t target,
                  int32_t picture_slot = -1);

// The page file bytes of page, as WritePage gives them.
std::vector<uint8_t> PageBytes(Page& page);
// A page with a solid background and the given links, no slot pictures.
std::vector<uint8_t> SimplePage(Rgb background, const std::vector<PageLink>& links = {});

// A JPEG stream whose header claims 16384 x 16384 pixels, more than any
// picture may have: the header reads, the decoding is refused.
std::vector<uint8_t> TooBigToDecode(std::vector<uint8_t> jpeg);
// page's bytes with the picture of slot made TooBigToDecode in place.
std::vector<uint8_t> WithUndecodableSlot(std::vector<uint8_t> page, int slot);

// Writes the word at a byte offset, little-endian.
void PutWord(std::vector<uint8_t>& bytes, size_t at, int32_t value);

// A book laid out as the binder lays it out: text lines with CR LF, pages
// byte for byte, blobs back to back from the end of the directory. Raw text
// bytes replace the lines when given, for texts no writer would produce.
struct BookImage {
  std::vector<std::string> title;
  std::vector<std::string> link_list;
  std::string raw_title;
  std::string raw_link_list;
  bool use_raw_title = false;
  bool use_raw_link_list = false;
  std::map<int, std::vector<uint8_t>> pages;  // page number -> page file bytes

  std::vector<uint8_t> Build() const;
};

// Overwrites the Extent of a directory slot in a built book.
void SetSlotExtent(std::vector<uint8_t>& book, int slot, int32_t offset, int32_t size);

std::unique_ptr<MemoryStream> AsStream(const std::vector<uint8_t>& bytes);

class RecordingHost : public ViewerHost {
 public:
  void SetTimerInterval(int milliseconds) override { intervals.push_back(milliseconds); }
  void SetCaption(const std::string& title) override { captions.push_back(title); }
  void OpenOutsideTarget(const std::string& line) override { opened.push_back(line); }

  int LastInterval() const { return intervals.empty() ? -1 : intervals.back(); }

  std::vector<int> intervals;
  std::vector<std::string> captions;
  std::vector<std::string> opened;
};

// True when two colours differ by at most tolerance in each channel; JPEG
// keeps flat colours within a few steps.
bool Near(Rgb a, Rgb b, int tolerance = 8);

}  // namespace quillane::testing
