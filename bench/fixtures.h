// The inputs every case shares: photographic pictures (a smooth gradient
// with noise, so that JPEG has real work to do) and the page built from them.
// Everything is deterministic: the same run on the same machine compresses
// the same pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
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

// Where a page's links lie: link i over its own cell of a 16 x 16 grid of
// the view, or every link over the whole view (and a pixel beyond it).
enum class LinkLayout { kGrid, kWholeView };
inline constexpr int kGridCellWidth = 640 / 16;
inline constexpr int kGridCellHeight = 480 / 16;

// A page with every picture newly imported: the background (640 x 480 from
// PageBitmaps(), or any other size made afresh), the 256 slot pictures of
// 134 x 100 from PageBitmaps(), and 256 links, link i showing slot i.
std::unique_ptr<Page> NewImportedPage(int background_width = kBackgroundWidth,
                                      int background_height = kBackgroundHeight,
                                      LinkLayout layout = LinkLayout::kGrid);

// Imports the test page's pictures into page again, as a composer that
// imports into its slots does: each picture drops what it held.
void ReimportPictures(Page& page);

// The same page once every picture is stored (written once).
std::unique_ptr<Page> NewStoredPage();

// The page file bytes of the test page, as WritePage gives them.
const std::vector<uint8_t>& PageFileBytes();
// The page file bytes of any page (its pictures become stored).
std::vector<uint8_t> PageFileOf(Page& page);

// A book file built byte by byte: no texts, pages[0] as the title page and
// pages[p] as content page p, every other page absent.
std::vector<uint8_t> BookBytes(const std::vector<std::vector<uint8_t>>& pages);
// Where page p's bytes begin in BookBytes(pages).
int64_t PageOffsetInBook(const std::vector<std::vector<uint8_t>>& pages, int p);

// The folder for files the cases read: $QUILLANE_BENCH_DATA, else one in
// the temp folder. Made when missing.
std::string DataFolder(const std::string& sub);

// Writes bytes to path; ends the run with a message when it cannot.
void WriteFileOrDie(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace quillane::bench
