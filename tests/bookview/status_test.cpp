// The status line after a tick, for every kind of hovered target.
#include <gtest/gtest.h>

#include <optional>

#include "bookview/status.h"

namespace quillane {
namespace {

using Kind = StatusText::Kind;

// One status case: the hovered target, the current page, the book's link list and the status text
// expected.
struct StatusCase {
  const char* name;
  std::optional<int32_t> target;  // nothing: no link hit
  int32_t page;
  std::vector<std::string> link_list;
  StatusText expected;
};

const std::vector<std::string> kFourLines = {"zero", "http://example.org/", "two", ""};

// The table expects -259 for next, -258 for back, and -1 down to -256 for link list line -target,
// which exists only when the list is long enough. It expects 0 for the title and 1 to 4998 for
// pages. Every other target gives an empty StatusText.
TEST(StatusFor, Table) {
  const StatusCase cases[] = {
      {"no link on the title page", std::nullopt, 0, {}, {Kind::kFixed, "タイトルページ"}},
      {"no link on page 1", std::nullopt, 1, {}, {Kind::kFixed, "1ページ"}},
      {"no link on page 4999", std::nullopt, 4999, {}, {Kind::kFixed, "4999ページ"}},
      {"next", -259, 3, {}, {Kind::kFixed, "次のページに行きます．"}},
      {"back", -258, 3, {}, {Kind::kFixed, "戻ります．"}},
      {"-257 lies between back and the outside targets", -257, 3, kFourLines, {}},
      {"-260 is below next", -260, 3, {}, {}},
      {"-300", -300, 3, {}, {}},
      {"lowest word", INT32_MIN, 3, {}, {}},
      {"outside target 1 is line 1", -1, 3, kFourLines, {Kind::kBookLine, "http://example.org/"}},
      {"outside target 3 with four lines", -3, 3, kFourLines, {Kind::kBookLine, ""}},
      {"outside target 3 with three lines", -3, 3, {"a", "b", "c"}, {}},
      {"outside target 1 with only line 0", -1, 3, {"zero"}, {}},
      {"outside target with no list", -1, 3, {}, {}},
      {"outside target 256 needs 257 lines", -256, 3, std::vector<std::string>(256, "x"), {}},
      {"outside target 256 with 257 lines", -256, 3, std::vector<std::string>(257, "y"),
       {Kind::kBookLine, "y"}},
      {"title page link", 0, 5, {}, {Kind::kFixed, "タイトルへ飛びます．"}},
      {"page 7", 7, 0, {}, {Kind::kFixed, "7ページに行きます．"}},
      {"page 4998", 4998, 0, {}, {Kind::kFixed, "4998ページに行きます．"}},
      {"4999 is no link target", 4999, 0, {}, {}},
      {"highest word", INT32_MAX, 0, {}, {}},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    const StatusText got = StatusFor(c.target, c.page, c.link_list);
    // Comparing the kinds as ints lets a mismatch print as a number.
    EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(c.expected.kind));
    EXPECT_EQ(got.text, c.expected.text);
  }
}

// Only a missed hit, -1, keeps the arrow; targets 0 and 255 both give the hand.
TEST(CursorFor, HandForEveryHitLinkArrowOtherwise) {
  EXPECT_EQ(CursorFor(-1), ViewCursor::kDefault);
  EXPECT_EQ(CursorFor(0), ViewCursor::kHandPoint);
  EXPECT_EQ(CursorFor(255), ViewCursor::kHandPoint);
}

}  // namespace
}  // namespace quillane
