// A bitmap in the two layouts the pictures produce: 24-bit RGB, and 8-bit
// indices into a palette. Rows run top to bottom, each padded to 4 bytes so
// that the window side can wrap them without converting.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillane {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

class Bitmap {
 public:
  enum class Format { kRgb24, kIndexed8 };

  Bitmap() = default;  // 0 by 0: holds no image
  Bitmap(int width, int height, Format format = Format::kRgb24);

  int width() const { return width_; }
  int height() const { return height_; }
  Format format() const { return format_; }
  // A bitmap 0 pixels wide or high holds no image.
  bool IsEmpty() const { return width_ <= 0 || height_ <= 0; }
  size_t stride() const { return stride_; }
  int bytes_per_pixel() const { return format_ == Format::kRgb24 ? 3 : 1; }

  uint8_t* row(int y) { return pixels_.data() + static_cast<size_t>(y) * stride_; }
  const uint8_t* row(int y) const { return pixels_.data() + static_cast<size_t>(y) * stride_; }
  const uint8_t* bits() const { return pixels_.data(); }

  // Palette of an 8-bit bitmap (at most 256 entries).
  std::vector<Rgb>& palette() { return palette_; }
  const std::vector<Rgb>& palette() const { return palette_; }

  // The colour at (x, y), through the palette for 8-bit bitmaps.
  Rgb PixelAt(int x, int y) const;
  void SetPixel(int x, int y, Rgb colour);  // 24-bit bitmaps only
  void Fill(Rgb colour);                    // 24-bit bitmaps only

 private:
  int width_ = 0;
  int height_ = 0;
  Format format_ = Format::kRgb24;
  size_t stride_ = 0;
  std::vector<uint8_t> pixels_;
  std::vector<Rgb> palette_;
};

}  // namespace quillane
