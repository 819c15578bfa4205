// Pictures for the tests: deterministic and photographic (a smooth gradient
// with noise), so that compression behaves as it does on real pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/bitmap.h"

namespace quillane::testing_pictures {

inline Bitmap Photo(int width, int height, uint32_t seed = 1) {
  Bitmap b(width, height);
  uint32_t state = seed * 2654435761u + 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>(state >> 28) - 8;
      auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      b.SetPixel(x, y, Rgb{clamp(x * 255 / (width > 1 ? width - 1 : 1) + noise),
                           clamp(y * 255 / (height > 1 ? height - 1 : 1) + noise),
                           clamp(128 + noise * 4)});
    }
  }
  return b;
}

// Arbitrary bytes of an exact length that no JPEG decoder accepts.
inline std::vector<uint8_t> NotJpeg(size_t length, uint8_t fill = 0x5a) {
  return std::vector<uint8_t>(length, fill);
}

}  // namespace quillane::testing_pictures
