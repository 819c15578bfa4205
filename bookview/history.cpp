/*
 * Keeps the back history as a list with a cursor. Pushes write after the cursor and reuse slots
 * left behind by going back. Pops walk the cursor down past entries equal to the current page.
 */
#include "bookview/history.h"

#include <cstddef>

namespace quillane {

void PushHistory(History& history, int32_t page) {
  ++history.index;
  const auto count = static_cast<int64_t>(history.entries.size());
  if (history.index < count) {
    history.entries[static_cast<std::size_t>(history.index)] = page;
    return;
  }
  history.entries.push_back(page);
  // The position moves onto the new entry. On an empty history, the first push raises index from 0
  // to 1, appends, and then sets index back to 0.
  history.index = static_cast<int32_t>(history.entries.size()) - 1;
}

int32_t PopHistory(History& history, int32_t current) {
  const auto count = static_cast<int64_t>(history.entries.size());
  for (int64_t n = history.index; n >= 0; --n) {
    if (n >= count) continue;  // only before anything was recorded
    const int32_t entry = history.entries[static_cast<std::size_t>(n)];
    if (entry != current) {
      history.index = static_cast<int32_t>(n);
      return entry;
    }
  }
  return -1;
}

}  // namespace quillane
