// What a link's target word asks for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillane {

inline constexpr int32_t kNextPageTarget = -259;
inline constexpr int32_t kBackTarget = -258;
inline constexpr int32_t kFirstOutsideTarget = -1;  // line 1 of the outside-target list
inline constexpr int32_t kLastOutsideTarget = -256;  // line 256
// Lines 0 to 256 of the outside-target list; line 0 is no target.
inline constexpr size_t kOutsideTargetLines = 257;
inline constexpr int32_t kTitlePageTarget = 0;
inline constexpr int32_t kLastLinkedPage = 4998;  // 4999 is reached only by next or back

enum class TargetKind { kNextPage, kBack, kOutside, kPage, kNothing };

constexpr TargetKind ClassifyTarget(int32_t target) {
  if (target == kNextPageTarget) return TargetKind::kNextPage;
  if (target == kBackTarget) return TargetKind::kBack;
  if (target >= kLastOutsideTarget && target <= kFirstOutsideTarget) return TargetKind::kOutside;
  if (target >= kTitlePageTarget && target <= kLastLinkedPage) return TargetKind::kPage;
  return TargetKind::kNothing;
}

// The outside-target list line that an outside target names (1 to 256).
constexpr int32_t OutsideLine(int32_t target) { return -target; }

}  // namespace quillane
