/*
 * Builds the deterministic inputs the cases share. A xorshift32 noise source and a sine ripple
 * over colour gradients make photo-like 24-bit bitmaps. PageBitmaps makes the background and then
 * one bitmap per slot, once, in that order, and NewImportedPage and ReimportPictures both rely on
 * it by taking slot i from index i + 1. PageFileOf serialises a page through WritePage into a
 * MemoryStream, and PageFileBytes caches that result for the default page. BookBytes lays a book
 * out by hand, with extents at the front and pages appended in order, and PageOffsetInBook repeats
 * the same sum.
 */
#include "bench/fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "formats/book.h"
#include "formats/stream.h"

namespace quillane::bench {
namespace {

// xorshift32: tiny, fast and the same everywhere.
class Noise {
 public:
  // The added 1 keeps seed 0 from a zero state, which xorshift never leaves.
  explicit Noise(uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  // A value in -amplitude..amplitude.
  int Next(int amplitude) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    // The remainder lies in 0..2a, so subtracting a gives -a..a: amplitude 6 yields 13 values, -6
    // to 6, and amplitude 0 always yields 0.
    return static_cast<int>(state_ % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
  }

 private:
  uint32_t state_;
};

// Out-of-range values clamp and the rest truncate: 300 gives 255, -3 gives 0, 254.9 gives 254.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

}  // namespace

Bitmap PhotoBitmap(int width, int height, uint32_t seed) {
  Bitmap b(width, height);
  Noise noise(seed);
  const double phase = (seed % 97) * 0.13;
  // For seed 1 the bases are red 41, green 61 and blue 31.
  const double base_r = 40 + seed % 80, base_g = 60 + seed % 60, base_b = 30 + seed % 100;
  for (int y = 0; y < height; ++y) {
    uint8_t* p = b.row(y);
    const double v = static_cast<double>(y) / height;
    // Three bytes a pixel; noise is drawn red, green, blue for each pixel in row order, so the
    // same seed and size always give the same pixels.
    for (int x = 0; x < width; ++x, p += 3) {
      const double u = static_cast<double>(x) / width;
      const double ripple = 12 * std::sin(6.0 * u + 4.0 * v + phase);
      // Red rises left to right, green top to bottom and blue toward the bottom left; at seed 1
      // and u = 0.5, red is 41 + 75 plus ripple and noise.
      p[0] = Clamp(base_r + 150 * u + ripple + noise.Next(6));
      p[1] = Clamp(base_g + 120 * v - ripple + noise.Next(6));
      p[2] = Clamp(base_b + 90 * (1 - u) * v + ripple + noise.Next(6));
    }
  }
  return b;
}

const std::vector<Bitmap>& PageBitmaps() {
  // Seed 1 goes to the background and seed i + 2 to slot i, so no slot repeats the background.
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

std::unique_ptr<Page> NewImportedPage(int background_width, int background_height,
                                      LinkLayout layout) {
  const std::vector<Bitmap>& bitmaps = PageBitmaps();
  auto page = std::make_unique<Page>();
  // Only the default size reuses the cached background; any other size is made again on every
  // call, still with seed 1.
  if (background_width == kBackgroundWidth && background_height == kBackgroundHeight) {
    page->Background.Assign(bitmaps[0]);
  } else {
    page->Background.Assign(PhotoBitmap(background_width, background_height, 1));
  }
  for (int i = 0; i < kSlotCount; ++i) {
    page->Slots[i].Assign(bitmaps[static_cast<size_t>(i) + 1]);
    PageLink& link = page->Links[i];
    if (layout == LinkLayout::kGrid) {
      // Slot i takes column i % 16 and row i / 16 of 40 x 30 cells: slot 17 gives left 40, top 30,
      // right 80, bottom 60.
      link.left = (i % 16) * kGridCellWidth;
      link.top = (i / 16) * kGridCellHeight;
      link.right = link.left + kGridCellWidth;
      link.bottom = link.top + kGridCellHeight;
    } else {
      link = PageLink{-1, -1, 641, 481};
    }
    link.target = i + 1;
    link.picture_slot = i;
  }
  return page;
}

void ReimportPictures(Page& page) {
  const std::vector<Bitmap>& bitmaps = PageBitmaps();
  page.Background.Assign(bitmaps[0]);
  for (int i = 0; i < kSlotCount; ++i) page.Slots[i].Assign(bitmaps[static_cast<size_t>(i) + 1]);
}

std::unique_ptr<Page> NewStoredPage() {
  // The stream's bytes are dropped; writing once is what leaves the pictures stored.
  std::unique_ptr<Page> page = NewImportedPage();
  MemoryStream out;
  WritePage(*page, out);
  return page;
}

const std::vector<uint8_t>& PageFileBytes() {
  // Made from a fresh page on the first call; later calls return the same bytes.
  static const std::vector<uint8_t> bytes = PageFileOf(*NewImportedPage());
  return bytes;
}

std::vector<uint8_t> PageFileOf(Page& page) {
  MemoryStream out;
  WritePage(page, out);
  return std::vector<uint8_t>(out.bytes().begin(), out.bytes().end());
}

int64_t PageOffsetInBook(const std::vector<std::vector<uint8_t>>& pages, int p) {
  int64_t offset = kBookBlobsAt;
  // Page p starts after the header and every earlier page: with pages of 10 and 20 bytes, page 2
  // starts at kBookBlobsAt + 30. p must not exceed pages.size().
  for (int q = 0; q < p; ++q) offset += static_cast<int64_t>(pages[static_cast<size_t>(q)].size());
  return offset;
}

std::vector<uint8_t> BookBytes(const std::vector<std::vector<uint8_t>>& pages) {
  std::vector<uint8_t> book(kBookBlobsAt, 0);
  // Stores a 32-bit value little-endian, so -1 becomes four 0xFF bytes.
  auto put = [&](int64_t at, int32_t value) {
    for (int k = 0; k < 4; ++k)
      book[static_cast<size_t>(at + k)] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * k));
  };
  // Every extent starts as offset -1 and length -1.
  for (int slot = 0; slot < kBookSlotCount; ++slot) {
    put(ExtentOffsetOfSlot(slot), -1);
    put(ExtentOffsetOfSlot(slot) + 4, -1);
  }
  // The two texts: present and empty.
  put(ExtentOffsetOfSlot(kTitleTextSlot), kBookBlobsAt);
  put(ExtentOffsetOfSlot(kTitleTextSlot) + 4, 0);
  put(ExtentOffsetOfSlot(kLinkListSlot), kBookBlobsAt);
  put(ExtentOffsetOfSlot(kLinkListSlot) + 4, 0);
  for (size_t p = 0; p < pages.size(); ++p) {
    const int slot = PageSlot(static_cast<int>(p));
    // A page's offset is the book's size before it is appended, so pages lie end to end in index
    // order.
    put(ExtentOffsetOfSlot(slot), static_cast<int32_t>(book.size()));
    put(ExtentOffsetOfSlot(slot) + 4, static_cast<int32_t>(pages[p].size()));
    book.insert(book.end(), pages[p].begin(), pages[p].end());
  }
  return book;
}

std::string DataFolder(const std::string& sub) {
  namespace fs = std::filesystem;
  fs::path base;
  // An empty variable counts as unset; a relative path is made absolute against the current
  // folder.
  if (const char* set = std::getenv("QUILLANE_BENCH_DATA"); set != nullptr && *set != '\0') {
    base = fs::absolute(set);
  } else {
    // The user id in the name keeps users of one machine apart.
    base = fs::temp_directory_path() / ("quillane-bench-" + std::to_string(::getuid()));
  }
  const fs::path folder = base / sub;
  fs::create_directories(folder);
  return folder.string();
}

void WriteFileOrDie(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Checking after close catches errors that only show when buffered bytes are flushed.
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace quillane::bench
