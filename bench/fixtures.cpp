#include "bench/fixtures.h"

#include <algorithm>
#include <cmath>

#include "formats/stream.h"

namespace quillane::bench {
namespace {

// xorshift32: tiny, fast and the same everywhere.
class Noise {
 public:
  explicit Noise(uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  // A value in -amplitude..amplitude.
  int Next(int amplitude) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<int>(state_ % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
  }

 private:
  uint32_t state_;
};

uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

}  // namespace

Bitmap PhotoBitmap(int width, int height, uint32_t seed) {
  Bitmap b(width, height);
  Noise noise(seed);
  const double phase = (seed % 97) * 0.13;
  const double base_r = 40 + seed % 80, base_g = 60 + seed % 60, base_b = 30 + seed % 100;
  for (int y = 0; y < height; ++y) {
    uint8_t* p = b.row(y);
    const double v = static_cast<double>(y) / height;
    for (int x = 0; x < width; ++x, p += 3) {
      const double u = static_cast<double>(x) / width;
      const double ripple = 12 * std::sin(6.0 * u + 4.0 * v + phase);
      p[0] = Clamp(base_r + 150 * u + ripple + noise.Next(6));
      p[1] = Clamp(base_g + 120 * v - ripple + noise.Next(6));
      p[2] = Clamp(base_b + 90 * (1 - u) * v + ripple + noise.Next(6));
    }
  }
  return b;
}

const std::vector<Bitmap>& PageBitmaps() {
  static const std::vector<Bitmap> bitmaps = [] {
    std::vector<Bitmap> all;
    all.reserve(kSlotCount + 1);
    all.push_back(PhotoBitmap(kBackgroundWidth, kBackgroundHeight, 1));
    for (int i = 0; i < kSlotCount; ++i)
      all.push_back(PhotoBitmap(kSlotWidth, kSlotHeight, static_cast<uint32_t>(i + 2)));
    return all;
  }();
  return bitmaps;
}

std::unique_ptr<Page> NewImportedPage() {
  const std::vector<Bitmap>& bitmaps = PageBitmaps();
  auto page = std::make_unique<Page>();
  page->Background.Assign(bitmaps[0]);
  constexpr int kCellWidth = kBackgroundWidth / 16, kCellHeight = kBackgroundHeight / 16;
  for (int i = 0; i < kSlotCount; ++i) {
    page->Slots[i].Assign(bitmaps[static_cast<size_t>(i) + 1]);
    PageLink& link = page->Links[i];
    link.left = (i % 16) * kCellWidth;
    link.top = (i / 16) * kCellHeight;
    link.right = link.left + kCellWidth;
    link.bottom = link.top + kCellHeight;
    link.target = i + 1;
    link.picture_slot = i;
  }
  return page;
}

std::unique_ptr<Page> NewStoredPage() {
  std::unique_ptr<Page> page = NewImportedPage();
  MemoryStream out;
  WritePage(*page, out);
  return page;
}

const std::vector<uint8_t>& PageFileBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::unique_ptr<Page> page = NewImportedPage();
    MemoryStream out;
    WritePage(*page, out);
    return std::vector<uint8_t>(out.bytes().begin(), out.bytes().end());
  }();
  return bytes;
}

}  // namespace quillane::bench
