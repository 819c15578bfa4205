// BMP files built byte by byte for the limit tests and the fuzz seeds.
#pragma once

#include <cstdint>
#include <vector>

namespace quillane::bmp_bytes {

// The file header, an info header of 40 bytes, the palette (or the bit-field
// masks) and the pixel rows as given (rows padded to 4 bytes by the caller).
inline std::vector<uint8_t> Bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                                const std::vector<uint8_t>& palette_and_masks,
                                const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> b;
  auto put16 = [&](uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(static_cast<uint16_t>(v));
    put16(static_cast<uint16_t>(v >> 16));
  };
  const uint32_t data_at = 14 + 40 + static_cast<uint32_t>(palette_and_masks.size());
  b.push_back('B');
  b.push_back('M');
  put32(data_at + static_cast<uint32_t>(pixels.size()));
  put32(0);
  put32(data_at);
  put32(40);
  put32(static_cast<uint32_t>(width));
  put32(static_cast<uint32_t>(height));
  put16(1);
  put16(bits);
  put32(compression);
  put32(static_cast<uint32_t>(pixels.size()));
  put32(2835);  // 72 dots an inch
  put32(2835);
  put32(bits <= 8 ? static_cast<uint32_t>(palette_and_masks.size() / 4) : 0);
  put32(0);
  b.insert(b.end(), palette_and_masks.begin(), palette_and_masks.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

}  // namespace quillane::bmp_bytes
