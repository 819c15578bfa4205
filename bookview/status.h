// What a tick tells the reader: the status line's text and the cursor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quillane {

// The status line after a tick. A fixed text is ours, in UTF-8; a line of the
// book's outside-target list is handed on as the book holds it (Shift-JIS),
// for the window to convert when it shows it.
struct StatusText {
  enum class Kind { kUnchanged, kFixed, kBookLine };
  Kind kind = Kind::kUnchanged;
  std::string text;
  friend bool operator==(const StatusText&, const StatusText&) = default;
};

enum class ViewCursor { kDefault, kHandPoint };

// The status for one tick. hovered_target is the target word of the link the
// composition found, or nothing when no link is hit; link_list holds the
// book's outside targets, line k for target -k.
StatusText StatusFor(std::optional<int32_t> hovered_target, int32_t current_page,
                     std::span<const std::string> link_list);

// The hand over every hit link, whatever its target does; else the arrow.
ViewCursor CursorFor(int32_t hovered_link);

}  // namespace quillane
