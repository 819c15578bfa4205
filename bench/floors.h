// The floors: the least work each job needs, written plainly against libjpeg
// and memory, with nothing of the project's code in between. Every buffer a
// floor fills is allocated and touched before it is timed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "formats/bitmap.h"

namespace quillane::bench {

// Memory whose every page has been written once, so that first-touch faults
// fall outside the timed loop. It asks for huge pages, as the project's own
// large buffers do: where the first touch of each page is costly (a virtual
// machine that maps guest pages on demand) small pages would make the floor
// pay for mapping that the project does not.
class TouchedBuffer {
 public:
  explicit TouchedBuffer(size_t size);
  ~TouchedBuffer();
  TouchedBuffer(const TouchedBuffer&) = delete;
  TouchedBuffer& operator=(const TouchedBuffer&) = delete;

  uint8_t* data() { return data_; }
  size_t size() const { return size_; }
  std::span<uint8_t> span() { return {data_, size_}; }

 private:
  uint8_t* data_;
  size_t size_;
  size_t mapped_;
};

// One libjpeg compressor, kept for every picture it compresses: baseline,
// quality 90, floating-point DCT, RGB rows in.
class FloorCompressor {
 public:
  FloorCompressor();
  ~FloorCompressor();
  FloorCompressor(const FloorCompressor&) = delete;
  FloorCompressor& operator=(const FloorCompressor&) = delete;

  // Compresses a 24-bit bitmap into dest, which must be large enough;
  // returns the stream's length.
  size_t Compress(const Bitmap& bitmap, std::span<uint8_t> dest);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One libjpeg decompressor, kept for every stream it reads.
class FloorDecompressor {
 public:
  FloorDecompressor();
  ~FloorDecompressor();
  FloorDecompressor(const FloorDecompressor&) = delete;
  FloorDecompressor& operator=(const FloorDecompressor&) = delete;

  // Reads the header alone; returns the width.
  int ReadHeader(std::span<const uint8_t> jpeg);
  // Decodes at full size with the floating-point inverse DCT and block
  // smoothing into 24-bit rows of out (stride bytes apart), which must hold
  // the picture.
  void Decode(std::span<const uint8_t> jpeg, uint8_t* out, size_t stride);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Nearest-neighbour scaling of a whole 24-bit source onto a rectangle of a
// 24-bit view (clipped to it); a destination row that maps to the same
// source row as the one above it is copied from that row.
void ScaleNearest(const Bitmap& source, Bitmap& view, int left, int top, int right, int bottom);

}  // namespace quillane::bench
