/*
 * Turns a tick's hover state into the status-line text and the cursor. A hovered link's target is
 * described by its kind; with nothing hovered, the current page is named. An outside target passes
 * the book's own line through, and a line missing from the list gives kUnchanged. The cursor
 * depends only on whether a link is hit.
 */
#include "bookview/status.h"

#include "bookview/link_target.h"

namespace quillane {
namespace {

StatusText Fixed(std::string text) { return {StatusText::Kind::kFixed, std::move(text)}; }

StatusText StatusForTarget(int32_t target, std::span<const std::string> link_list) {
  switch (ClassifyTarget(target)) {
    case TargetKind::kNextPage:
      return Fixed("次のページに行きます．");
    case TargetKind::kBack:
      return Fixed("戻ります．");
    case TargetKind::kOutside: {
      const auto line = static_cast<size_t>(OutsideLine(target));
      if (line < link_list.size()) return {StatusText::Kind::kBookLine, link_list[line]};
      return {};
    }
    case TargetKind::kPage:
      if (target == kTitlePageTarget) return Fixed("タイトルへ飛びます．");
      return Fixed(std::to_string(target) + "ページに行きます．");
    case TargetKind::kNothing:
      break;
  }
  // A default StatusText is kUnchanged, so a kNothing target leaves the status line as it was.
  return {};
}

}  // namespace

StatusText StatusFor(std::optional<int32_t> hovered_target, int32_t current_page,
                     std::span<const std::string> link_list) {
  if (hovered_target) return StatusForTarget(*hovered_target, link_list);
  if (current_page == 0) return Fixed("タイトルページ");
  return Fixed(std::to_string(current_page) + "ページ");
}

ViewCursor CursorFor(int32_t hovered_link) {
  return hovered_link == -1 ? ViewCursor::kDefault : ViewCursor::kHandPoint;
}

}  // namespace quillane
