// The libjpeg calls behind the pictures, with the system's fixed settings.
// Every failure of libjpeg arrives as JpegError with its message code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/bitmap.h"

namespace quillane {

struct JpegHeader {
  int width = 0;
  int height = 0;
  int components = 0;
  bool progressive = false;
};

// The most pixels a picture may have to be decoded or compressed; larger
// ones fail with libjpeg's "image too big" code instead of taking the memory.
inline constexpr int64_t kMaxPicturePixels = int64_t{1} << 26;
// libjpeg's message code for memory it could not have.
extern const int kJpegOutOfMemoryCode;
// libjpeg's own working memory per picture.
inline constexpr long kMaxJpegWorkingMemory = 512L << 20;

JpegHeader ReadJpegHeader(std::span<const uint8_t> jpeg);

// Baseline, quality 90, floating-point DCT, YCbCr from 24-bit RGB rows. An
// empty bitmap gives no bytes.
std::vector<uint8_t> CompressJpeg(const Bitmap& bitmap);

// Decodes at full size with the floating-point inverse DCT and block
// smoothing into out: 24-bit RGB, or 8-bit with at most 236 colours for a
// grey stream or when palette_output is set. out is replaced by an empty
// bitmap first and keeps whatever was decoded when the decoding fails.
void DecompressJpeg(std::span<const uint8_t> jpeg, bool palette_output, Bitmap& out);

}  // namespace quillane
