/*
 * Implements the floors against mmap and libjpeg. Each libjpeg wrapper keeps its libjpeg object in
 * a State behind a unique_ptr, created in the constructor and destroyed in the destructor, so one
 * object serves every picture a floor handles. Compress writes into the caller's memory and aborts
 * if libjpeg had to allocate its own; ReadHeader aborts the decompression so the object is ready
 * for the next stream. ScaleNearest maps columns once per call and copies a destination row when
 * it repeats the source row of the row above.
 */
#include "bench/floors.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <sys/mman.h>

namespace quillane::bench {

// At least one byte is mapped, since mmap rejects length zero; size() still reports the size asked
// for.
TouchedBuffer::TouchedBuffer(size_t size) : size_(size), mapped_(std::max<size_t>(size, 1)) {
  void* p = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    std::fputs("floor: no memory for the buffer\n", stderr);
    std::abort();
  }
  data_ = static_cast<uint8_t*>(p);
#ifdef MADV_HUGEPAGE
  ::madvise(p, mapped_, MADV_HUGEPAGE);
#endif
  // Writing every byte faults each page in now, outside any timed loop.
  std::memset(data_, 1, mapped_);
}

TouchedBuffer::~TouchedBuffer() { ::munmap(data_, mapped_); }

// The floors run on our own well-formed pictures, so libjpeg's default error
// exit (message and exit) is all the handling they need.
struct FloorCompressor::State {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  std::vector<JSAMPROW> rows;
};

FloorCompressor::FloorCompressor() : state_(std::make_unique<State>()) {
  // The error manager must be in place before the object is created.
  state_->cinfo.err = jpeg_std_error(&state_->err);
  jpeg_create_compress(&state_->cinfo);
}

FloorCompressor::~FloorCompressor() { jpeg_destroy_compress(&state_->cinfo); }

size_t FloorCompressor::Compress(const Bitmap& bitmap, std::span<uint8_t> dest) {
  jpeg_compress_struct& cinfo = state_->cinfo;
  unsigned char* out = dest.data();
  // libjpeg writes into dest while it fits and otherwise swaps to a buffer of its own; size
  // becomes the stream's length at finish.
  unsigned long size = dest.size();
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(bitmap.width());
  cinfo.image_height = static_cast<JDIMENSION>(bitmap.height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Defaults read in_color_space, so the colour space is set first and the DCT choice after, since
  // defaults reset it.
  jpeg_set_defaults(&cinfo);
  cinfo.dct_method = JDCT_FLOAT;
  // TRUE forces baseline-compatible quantisation tables.
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  state_->rows.resize(static_cast<size_t>(bitmap.height()));
  for (int y = 0; y < bitmap.height(); ++y)
    state_->rows[static_cast<size_t>(y)] = const_cast<JSAMPROW>(bitmap.row(y));
  // write_scanlines may take fewer rows than offered, so the loop hands over the rest until all
  // are written.
  while (cinfo.next_scanline < cinfo.image_height)
    jpeg_write_scanlines(&cinfo, state_->rows.data() + cinfo.next_scanline,
                         cinfo.image_height - cinfo.next_scanline);
  jpeg_finish_compress(&cinfo);
  if (out != dest.data()) {
    // libjpeg outgrew the buffer and moved to one of its own: the floor
    // would no longer be the floor.
    std::fputs("floor compressor: destination too small\n", stderr);
    std::abort();
  }
  return size;
}

struct FloorDecompressor::State {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
};

FloorDecompressor::FloorDecompressor() : state_(std::make_unique<State>()) {
  state_->cinfo.err = jpeg_std_error(&state_->err);
  jpeg_create_decompress(&state_->cinfo);
}

FloorDecompressor::~FloorDecompressor() { jpeg_destroy_decompress(&state_->cinfo); }

int FloorDecompressor::ReadHeader(std::span<const uint8_t> jpeg) {
  jpeg_decompress_struct& cinfo = state_->cinfo;
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  const int width = static_cast<int>(cinfo.image_width);
  // Abort returns the object to idle, so the next ReadHeader or Decode starts on a new stream
  // without a finish.
  jpeg_abort_decompress(&cinfo);
  return width;
}

void FloorDecompressor::Decode(std::span<const uint8_t> jpeg, uint8_t* out, size_t stride) {
  jpeg_decompress_struct& cinfo = state_->cinfo;
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Set after reading the header, which resets these choices.
  cinfo.dct_method = JDCT_FLOAT;
  cinfo.do_block_smoothing = TRUE;
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    // One row at a time, stride bytes apart; each row needs room for width times 3 bytes.
    JSAMPROW row = out + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
}

void ScaleNearest(const Bitmap& source, Bitmap& view, int left, int top, int right, int bottom) {
  const int width = right - left, height = bottom - top;
  // Nothing is drawn for an empty source or an empty or inverted rectangle.
  if (source.IsEmpty() || width <= 0 || height <= 0) return;
  const int x0 = std::max(left, 0), x1 = std::min(right, view.width());
  const int y0 = std::max(top, 0), y1 = std::min(bottom, view.height());
  if (x0 >= x1 || y0 >= y1) return;
  std::vector<int> column(static_cast<size_t>(x1 - x0));
  for (int x = x0; x < x1; ++x)
    column[static_cast<size_t>(x - x0)] =
        static_cast<int>(int64_t{x - left} * source.width() / width) * 3;
  const size_t span = static_cast<size_t>(x1 - x0) * 3;
  int last_source_row = -1;
  for (int y = y0; y < y1; ++y) {
    // Scaling 100 rows onto 480, rows 0 to 4 map to source row 0 and row 5 to source row 1.
    const int sy = static_cast<int>(int64_t{y - top} * source.height() / height);
    uint8_t* d = view.row(y) + static_cast<size_t>(x0) * 3;
    // last_source_row starts at -1, so the first row is always drawn and any copied row y - 1 was
    // written in this call.
    if (sy == last_source_row) {
      std::memcpy(d, view.row(y - 1) + static_cast<size_t>(x0) * 3, span);
      continue;
    }
    const uint8_t* s = source.row(sy);
    for (int c : column) {
      d[0] = s[c];
      d[1] = s[c + 1];
      d[2] = s[c + 2];
      d += 3;
    }
    last_source_row = sy;
  }
}

}  // namespace quillane::bench
