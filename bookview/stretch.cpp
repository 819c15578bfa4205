#include "bookview/stretch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace quillane {
namespace {

// The part of dest that lies inside the view, as [begin, end) per axis.
struct Span {
  int64_t begin = 0;
  int64_t end = 0;
  bool IsEmpty() const { return begin >= end; }
};

Span Clip(int64_t from, int64_t to, int64_t limit) {
  return {std::max<int64_t>(from, 0), std::min<int64_t>(to, limit)};
}

// The source index that destination position d (counted from the rectangle's
// edge) samples; the products stay below 2^59, within 64 bits.
int32_t Sample(int64_t d, int64_t source_length, int64_t dest_length) {
  return static_cast<int32_t>(d * source_length / dest_length);
}

std::array<Rgb, 256> FullPalette(const Bitmap& source) {
  std::array<Rgb, 256> palette{};  // indices past the palette read as black
  const auto& given = source.palette();
  std::copy_n(given.begin(), std::min<size_t>(given.size(), palette.size()), palette.begin());
  return palette;
}

// One destination row segment from one source row, through the column table.
void FillRow(const uint8_t* src_row, const std::vector<int32_t>& columns,
             const std::array<Rgb, 256>* palette, uint8_t* out) {
  if (palette != nullptr) {
    for (int32_t sx : columns) {
      const Rgb& c = (*palette)[src_row[sx]];
      out[0] = c.r;
      out[1] = c.g;
      out[2] = c.b;
      out += 3;
    }
    return;
  }
  for (int32_t sx : columns) {
    const uint8_t* p = src_row + static_cast<size_t>(sx) * 3;
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
    out += 3;
  }
}

}  // namespace

void StretchCopy(const Bitmap& source, Bitmap& view, const ViewRect& dest) {
  if (source.IsEmpty() || view.IsEmpty() || view.format() != Bitmap::Format::kRgb24) return;
  const int64_t dest_w = int64_t{dest.right} - dest.left;
  const int64_t dest_h = int64_t{dest.bottom} - dest.top;
  if (dest_w <= 0 || dest_h <= 0) return;
  const Span xs = Clip(dest.left, dest.right, view.width());
  const Span ys = Clip(dest.top, dest.bottom, view.height());
  if (xs.IsEmpty() || ys.IsEmpty()) return;

  const bool indexed = source.format() == Bitmap::Format::kIndexed8;
  const auto count = static_cast<size_t>(xs.end - xs.begin);
  const size_t out_offset = static_cast<size_t>(xs.begin) * 3;
  const size_t out_bytes = count * 3;
  // Unscaled 24-bit columns are one run of bytes: no table needed.
  const bool straight = !indexed && dest_w == source.width();
  const size_t straight_offset = static_cast<size_t>(xs.begin - dest.left) * 3;

  std::vector<int32_t> columns;
  std::array<Rgb, 256> palette{};
  if (!straight) {
    columns.resize(count);
    for (size_t i = 0; i < count; ++i)
      columns[i] = Sample(xs.begin + static_cast<int64_t>(i) - dest.left, source.width(), dest_w);
    if (indexed) palette = FullPalette(source);
  }

  int32_t previous = -1;
  for (int64_t y = ys.begin; y < ys.end; ++y) {
    uint8_t* out = view.row(static_cast<int>(y)) + out_offset;
    const int32_t sy = Sample(y - dest.top, source.height(), dest_h);
    if (sy == previous) {
      // A repeated source row gives the row just made.
      std::memcpy(out, view.row(static_cast<int>(y - 1)) + out_offset, out_bytes);
      continue;
    }
    previous = sy;
    const uint8_t* src_row = source.row(sy);
    if (straight) {
      std::memcpy(out, src_row + straight_offset, out_bytes);
    } else {
      FillRow(src_row, columns, indexed ? &palette : nullptr, out);
    }
  }
}

}  // namespace quillane
