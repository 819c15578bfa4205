// The inputs every case shares: photographic pictures (a smooth gradient
// with noise, so that JPEG has real work to do) and the page built from them.
// Everything is deterministic: the same run on the same machine compresses
// the same pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "formats/bitmap.h"
#include "formats/page.h"

namespace quillane::bench {

inline constexpr int kBackgroundWidth = 640;
inline constexpr int kBackgroundHeight = 480;
inline constexpr int kSlotWidth = 134;
inline constexpr int kSlotHeight = 100;

// A 24-bit picture: diagonal colour gradients with a soft ripple and pixel
// noise of a few levels; seed picks the colours and the noise.
Bitmap PhotoBitmap(int width, int height, uint32_t seed);

// The 257 source bitmaps of the test page: the background first, then one
// for each slot. Made once per run.
const std::vector<Bitmap>& PageBitmaps();

// A page with every picture newly imported from PageBitmaps(): a 640 x 480
// background and 256 slot pictures of 134 x 100, and 256 links, link i
// showing slot i over its own cell of a 16 x 16 grid.
std::unique_ptr<Page> NewImportedPage();

// The same page once every picture is stored (written once).
std::unique_ptr<Page> NewStoredPage();

// The page file bytes of the test page, as WritePage gives them.
const std::vector<uint8_t>& PageFileBytes();

}  // namespace quillane::bench
