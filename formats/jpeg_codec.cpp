#include "formats/jpeg_codec.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "formats/errors.h"

namespace quillane {

const int kJpegOutOfMemoryCode = JERR_OUT_OF_MEMORY;

namespace {

constexpr int kQuality = 90;
constexpr int kPaletteColours = 236;

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

extern "C" void ExitToFence(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

extern "C" void DiscardMessage(j_common_ptr) {}

void InitErrorManager(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = ExitToFence;
  err.pub.output_message = DiscardMessage;
}

// The one place where libjpeg may jump. step runs libjpeg calls only and
// holds nothing that needs a destructor; a jump out of it lands here and
// becomes the error's message code.
template <typename Step>
int Fenced(ErrorManager& err, Step&& step) {
  if (setjmp(err.jump) != 0) return err.pub.msg_code;
  step();
  return 0;
}

void Check(int code) {
  if (code != 0) throw JpegError(code);
}

// Every scan of a progressive stream passes over the whole picture, even a
// scan that holds no data, so a few bytes a scan could keep a decoding busy
// for minutes. Our own pictures have one scan, common progressive ones
// about ten; past this many the stream is refused as a bad progression.
constexpr int kMaxJpegScans = 100;

extern "C" void RefuseEndlessScans(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans)
    ERREXIT4(cinfo, JERR_BAD_PROGRESSION, 0, 0, 0, 0);
}

// Owns a decompressor and frees it on every path.
class Decompressor {
 public:
  Decompressor() {
    InitErrorManager(err_);
    cinfo_.err = &err_.pub;
    const int code = Fenced(err_, [&] {
      jpeg_create_decompress(&cinfo_);
      created_ = true;
      cinfo_.mem->max_memory_to_use = kMaxJpegWorkingMemory;
    });
    // No destructor runs for a constructor that throws.
    if (code != 0 && created_) jpeg_destroy_decompress(&cinfo_);
    Check(code);
  }
  explicit Decompressor(std::span<const uint8_t> jpeg) : Decompressor() {
    // An empty stream, which jpeg_mem_src refuses, throws from here; the
    // object is complete by now, so its destructor frees the decompressor.
    SetSource(jpeg);
  }
  // Ends whatever the decompressor was doing (also a read cut short by an
  // error) and points it at jpeg.
  void SetSource(std::span<const uint8_t> jpeg) {
    jpeg_abort_decompress(&cinfo_);
    Check(Fenced(err_, [&] {
      jpeg_mem_src(&cinfo_, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    }));
  }
  ~Decompressor() {
    if (created_) jpeg_destroy_decompress(&cinfo_);
  }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  template <typename Step>
  void Run(Step&& step) {
    Check(Fenced(err_, step));
  }
  jpeg_decompress_struct& cinfo() { return cinfo_; }

 private:
  ErrorManager err_;
  jpeg_decompress_struct cinfo_{};
  bool created_ = false;
};

// A destination that grows a malloc'd block; libjpeg sees only raw memory.
struct GrowingDestination {
  jpeg_destination_mgr pub;
  uint8_t* data = nullptr;
  size_t capacity = 0;
};

extern "C" void InitDestination(j_compress_ptr) {}

extern "C" boolean EmptyDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<GrowingDestination*>(cinfo->dest);
  const size_t grown = dest->capacity * 2;
  auto* data = static_cast<uint8_t*>(std::realloc(dest->data, grown));
  if (data == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  dest->pub.next_output_byte = data + dest->capacity;
  dest->pub.free_in_buffer = grown - dest->capacity;
  dest->data = data;
  dest->capacity = grown;
  return TRUE;
}

extern "C" void TermDestination(j_compress_ptr) {}

// Owns a compressor and its output block.
class Compressor {
 public:
  Compressor() {
    InitErrorManager(err_);
    cinfo_.err = &err_.pub;
    Check(Fenced(err_, [&] {
      jpeg_create_compress(&cinfo_);
      created_ = true;
    }));
  }
  ~Compressor() {
    if (created_) jpeg_destroy_compress(&cinfo_);
    std::free(dest_.data);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  void SetDestination(size_t initial_capacity) {
    dest_.data = static_cast<uint8_t*>(std::malloc(initial_capacity));
    if (dest_.data == nullptr) throw MemoryStreamError();
    dest_.capacity = initial_capacity;
    dest_.pub.next_output_byte = dest_.data;
    dest_.pub.free_in_buffer = initial_capacity;
    dest_.pub.init_destination = InitDestination;
    dest_.pub.empty_output_buffer = EmptyDestination;
    dest_.pub.term_destination = TermDestination;
    cinfo_.dest = &dest_.pub;
  }
  std::vector<uint8_t> Output() const {
    const size_t used = dest_.capacity - dest_.pub.free_in_buffer;
    return std::vector<uint8_t>(dest_.data, dest_.data + used);
  }

  template <typename Step>
  void Run(Step&& step) {
    Check(Fenced(err_, step));
  }
  jpeg_compress_struct& cinfo() { return cinfo_; }

 private:
  ErrorManager err_;
  jpeg_compress_struct cinfo_{};
  GrowingDestination dest_{};
  bool created_ = false;
};

void CheckPixelCount(int64_t width, int64_t height) {
  if (width * height > kMaxPicturePixels) throw JpegError(JERR_IMAGE_TOO_BIG);
}

// Adobe's CMYK is stored inverted: full ink is 0.
void CmykRowToRgb(const uint8_t* cmyk, uint8_t* rgb, int width) {
  for (int x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    const int k = cmyk[3];
    rgb[0] = static_cast<uint8_t>(cmyk[0] * k / 255);
    rgb[1] = static_cast<uint8_t>(cmyk[1] * k / 255);
    rgb[2] = static_cast<uint8_t>(cmyk[2] * k / 255);
  }
}

void TakeColourMap(const jpeg_decompress_struct& cinfo, Bitmap& out) {
  auto& palette = out.palette();
  palette.resize(static_cast<size_t>(cinfo.actual_number_of_colors));
  for (size_t i = 0; i < palette.size(); ++i) {
    const int grey_or_red = cinfo.colormap[0][i];
    if (cinfo.out_color_components == 1) {
      palette[i] = Rgb{static_cast<uint8_t>(grey_or_red), static_cast<uint8_t>(grey_or_red),
                       static_cast<uint8_t>(grey_or_red)};
    } else {
      palette[i] = Rgb{static_cast<uint8_t>(grey_or_red), static_cast<uint8_t>(cinfo.colormap[1][i]),
                       static_cast<uint8_t>(cinfo.colormap[2][i])};
    }
  }
}

}  // namespace

JpegHeader ReadJpegHeader(std::span<const uint8_t> jpeg) {
  // A page load reads 257 headers: one decompressor per thread serves them
  // all: making and freeing one for each costs a fifth of the reading.
  thread_local Decompressor d;
  d.SetSource(jpeg);
  auto& cinfo = d.cinfo();
  d.Run([&] { jpeg_read_header(&cinfo, TRUE); });
  const JpegHeader header{static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height),
                          cinfo.num_components, cinfo.progressive_mode != 0};
  jpeg_abort_decompress(&cinfo);  // frees the header's tables until the next one
  return header;
}

std::vector<uint8_t> CompressJpeg(const Bitmap& bitmap) {
  if (bitmap.IsEmpty()) return {};
  CheckPixelCount(bitmap.width(), bitmap.height());
  Compressor c;
  auto& cinfo = c.cinfo();
  const size_t pixels = static_cast<size_t>(bitmap.width()) * static_cast<size_t>(bitmap.height());
  c.SetDestination(pixels / 2 + 4096);
  cinfo.image_width = static_cast<JDIMENSION>(bitmap.width());
  cinfo.image_height = static_cast<JDIMENSION>(bitmap.height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  c.Run([&] {
    jpeg_set_defaults(&cinfo);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
  });

  std::vector<uint8_t> converted;
  if (bitmap.format() == Bitmap::Format::kIndexed8)
    converted.resize(static_cast<size_t>(bitmap.width()) * 3);
  for (int y = 0; y < bitmap.height(); ++y) {
    JSAMPROW row;
    if (converted.empty()) {
      row = const_cast<JSAMPROW>(bitmap.row(y));
    } else {
      for (int x = 0; x < bitmap.width(); ++x) {
        const Rgb p = bitmap.PixelAt(x, y);
        std::memcpy(&converted[static_cast<size_t>(x) * 3], &p, 3);
      }
      row = converted.data();
    }
    c.Run([&] { jpeg_write_scanlines(&cinfo, &row, 1); });
  }
  c.Run([&] { jpeg_finish_compress(&cinfo); });
  return c.Output();
}

void DecompressJpeg(std::span<const uint8_t> jpeg, bool palette_output, Bitmap& out) {
  out = Bitmap();
  Decompressor d(jpeg);
  auto& cinfo = d.cinfo();
  d.Run([&] { jpeg_read_header(&cinfo, TRUE); });
  CheckPixelCount(cinfo.image_width, cinfo.image_height);

  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  cinfo.dct_method = JDCT_FLOAT;
  cinfo.do_block_smoothing = TRUE;
  cinfo.buffered_image = FALSE;
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  if (cmyk) {
    cinfo.out_color_space = JCS_CMYK;
  } else if (cinfo.num_components != 1) {
    cinfo.out_color_space = JCS_RGB;
  }
  const bool quantize = !cmyk && (palette_output || cinfo.num_components == 1);
  if (quantize) {
    cinfo.quantize_colors = TRUE;
    cinfo.desired_number_of_colors = kPaletteColours;
  }
  jpeg_progress_mgr scan_limit{};
  scan_limit.progress_monitor = RefuseEndlessScans;
  cinfo.progress = &scan_limit;
  d.Run([&] { jpeg_start_decompress(&cinfo); });

  const int width = static_cast<int>(cinfo.output_width);
  const int height = static_cast<int>(cinfo.output_height);
  out = Bitmap(width, height, quantize ? Bitmap::Format::kIndexed8 : Bitmap::Format::kRgb24);
  if (quantize) TakeColourMap(cinfo, out);

  std::vector<uint8_t> cmyk_row(cmyk ? static_cast<size_t>(width) * 4 : 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    const int y = static_cast<int>(cinfo.output_scanline);
    JSAMPROW row = cmyk ? cmyk_row.data() : out.row(y);
    d.Run([&] { jpeg_read_scanlines(&cinfo, &row, 1); });
    if (cmyk) CmykRowToRgb(cmyk_row.data(), out.row(y), width);
  }
  d.Run([&] { jpeg_finish_decompress(&cinfo); });
}

}  // namespace quillane
