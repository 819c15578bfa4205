// The view's one scaling rule: a whole picture stretched onto a rectangle.
#pragma once

#include <cstdint>

#include "formats/bitmap.h"

namespace quillane {

// A destination rectangle in view pixels; right and bottom are exclusive.
struct ViewRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// Copies the whole of source onto dest of view, each axis scaled on its own so
// that the source fills the rectangle. Nearest pixel, no smoothing: a
// destination pixel takes the source pixel its left/top edge falls in. Opaque
// and clipped to view. A 24-bit or 8-bit palette source; view is 24-bit. An
// empty source, or a rectangle with no width or height, draws nothing.
void StretchCopy(const Bitmap& source, Bitmap& view, const ViewRect& dest);

}  // namespace quillane
