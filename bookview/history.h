// The back history: every page left, in order, and where back stands in it.
#pragma once

#include <cstdint>
#include <vector>

namespace quillane {

struct History {
  std::vector<int32_t> entries;  // grows by one per page change; never shrinks
  int32_t index = 0;             // the entry last written or last gone back to
};

// Records page, the page being left, after the current position: it
// overwrites the entry there when one exists, else it is appended.
void PushHistory(History& history, int32_t page);

// The page to go back to from current: the nearest entry at or below the
// position that differs from current, which becomes the position. -1, with
// the position unchanged, when there is none.
int32_t PopHistory(History& history, int32_t current);

}  // namespace quillane
