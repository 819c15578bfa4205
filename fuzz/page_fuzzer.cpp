// Reads arbitrary bytes as a page file, writes back what was read, and
// decodes every picture once. Errors of ours are the expected outcome of bad
// bytes; anything else (a crash, a leak, an escaping exception, a broken
// round trip) is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/errors.h"
#include "formats/jpeg_codec.h"
#include "formats/page.h"
#include "formats/picture.h"
#include "formats/stream.h"
#include "fuzz/fuzz_check.h"

namespace {

using quillane::Bitmap;
using quillane::Error;
using quillane::MemoryStream;
using quillane::Page;
using quillane::Picture;
using quillane::Rgb;

constexpr int64_t kPaletteDecodePixels = 64 * 64;

// A small stored background, so that a page without one is written without
// compressing the 640 x 480 placeholder on every run.
const std::vector<uint8_t>& SmallBackground() {
  static const std::vector<uint8_t> jpeg = [] {
    Bitmap b(8, 8);
    b.Fill(Rgb{200, 40, 90});
    return quillane::CompressJpeg(b);
  }();
  return jpeg;
}

MemoryStream StreamOf(std::span<const uint8_t> bytes) {
  MemoryStream s;
  s.WriteBuffer(bytes.data(), bytes.size());
  s.Seek(0);
  return s;
}

// Decodes once; a picture that decodes has the size its header announced.
void DecodeOnce(Picture& picture) {
  if (picture.Empty()) return;
  const int width = picture.Width();
  const int height = picture.Height();
  try {
    const Bitmap& image = picture.Image();
    FUZZ_CHECK(image.width() == width && image.height() == height);
  } catch (const Error&) {
  }
  // A failed decoding reports once; later drawings show what was decoded.
  picture.Image();
}

// A page read whole and written by us reads back and writes the same bytes.
void CheckRoundTrip(const MemoryStream& written) {
  MemoryStream in = StreamOf(written.bytes());
  Page again;
  quillane::ReadPage(in, again);
  MemoryStream rewritten;
  quillane::WritePage(again, rewritten);
  FUZZ_CHECK(rewritten.Size() == written.Size());
  FUZZ_CHECK(std::equal(written.bytes().begin(), written.bytes().end(),
                        rewritten.bytes().begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryStream in = StreamOf({data, size});
  Page page;
  page.Background.LoadFromBytes(SmallBackground());
  bool read_whole = true;
  try {
    quillane::ReadPage(in, page);
  } catch (const Error&) {
    read_whole = false;
  }

  // Every picture is stored (or empty) now, so writing copies bytes only and
  // has no reason to fail.
  MemoryStream out;
  quillane::WritePage(page, out);
  if (read_whole) CheckRoundTrip(out);

  // The reduced-colour decoding of small screens, on a fresh copy of the
  // first small picture's bytes: its quantiser costs far more per pixel than
  // the decoding, and the code paths are the same at any size.
  for (const Picture* picture : {&page.Background, &page.Slots[0], &page.Slots[1]}) {
    if (int64_t{picture->Width()} * picture->Height() > kPaletteDecodePixels) continue;
    Picture::SetPaletteDisplay(true);
    Picture copy;
    try {
      copy.LoadFromBytes(std::vector<uint8_t>(picture->jpeg().begin(), picture->jpeg().end()));
      DecodeOnce(copy);
    } catch (const Error&) {
    }
    Picture::SetPaletteDisplay(false);
    break;
  }

  // Each picture's bitmap is dropped once checked: 257 pictures may each
  // name a stream of the largest size, and one run holds one of them at most.
  DecodeOnce(page.Background);
  page.Background = Picture();
  for (Picture& slot : page.Slots) {
    DecodeOnce(slot);
    slot = Picture();
  }
  return 0;
}
