/*
 * Sets up the pixel buffer as one vector of padded rows, and reads or writes each pixel at its
 * row's start plus x times the pixel size.
 */
#include "formats/bitmap.h"

#include <algorithm>

namespace quillane {

Bitmap::Bitmap(int width, int height, Format format)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), format_(format) {
  // Rounds each row up to a multiple of 4 bytes: 5 RGB pixels take 15 bytes and are stored as 16.
  stride_ = (static_cast<size_t>(width_) * bytes_per_pixel() + 3) & ~size_t{3};
  pixels_.resize(stride_ * static_cast<size_t>(height_));
}

Rgb Bitmap::PixelAt(int x, int y) const {
  const uint8_t* p = row(y);
  if (format_ == Format::kIndexed8) {
    const uint8_t index = p[x];
    return index < palette_.size() ? palette_[index] : Rgb{};
  }
  p += static_cast<size_t>(x) * 3;
  return {p[0], p[1], p[2]};
}

void Bitmap::SetPixel(int x, int y, Rgb colour) {
  uint8_t* p = row(y) + static_cast<size_t>(x) * 3;
  p[0] = colour.r;
  p[1] = colour.g;
  p[2] = colour.b;
}

void Bitmap::Fill(Rgb colour) {
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) SetPixel(x, y, colour);
}

}  // namespace quillane
