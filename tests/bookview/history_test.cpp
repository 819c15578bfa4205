// The back history as the reader walks a book: each row is one click, with
// the history, its position and the page shown after it.
#include <gtest/gtest.h>

#include <optional>

#include "bookview/link_target.h"
#include "tests/bookview/book_fixture.h"

namespace quillane::testing {
namespace {

// One row of a trace: an optional click, then the history, position and page expected after it.
struct Step {
  const char* name;
  std::optional<int32_t> target;  // nothing: the state right after start-up
  std::vector<int32_t> history;
  int32_t index;
  int32_t page;
};

class HistoryTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    BookImage image;
    image.title = {"trace"};
    for (int p : {0, 5, 7}) image.pages[p] = SimplePage({200, 200, 200});
    viewer_.OpenBook(AsStream(image.Build()));
  }

  // SCOPED_TRACE puts the row's name on each failure, and ASSERT_NE stops the walk before a null
  // state is dereferenced.
  void Walk(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      if (step.target) viewer_.FollowLink(*step.target);
      ASSERT_NE(viewer_.HistoryState(), nullptr);
      EXPECT_EQ(viewer_.HistoryState()->entries, step.history);
      EXPECT_EQ(viewer_.HistoryState()->index, step.index);
      EXPECT_EQ(viewer_.CurrentPage(), step.page);
    }
  }

  RecordingHost host_;
  // Members are built in declaration order, so host_ exists before viewer_ takes it.
  Viewer viewer_{host_};
};

// The rows show that a link records the page being left, so going from 0 to 5 gives {0, 0}. Back
// also appends the page it leaves, so the history keeps growing as the pages alternate.
TEST_F(HistoryTrace, BackAlternatesBetweenTheLastTwoPages) {
  Walk({
      {"start-up", std::nullopt, {0}, 0, 0},
      {"back on the title page does nothing", kBackTarget, {0}, 0, 0},
      {"link to page 5", 5, {0, 0}, 1, 5},
      {"link to page 7", 7, {0, 0, 5}, 2, 7},
      {"back finds entry 2", kBackTarget, {0, 0, 5, 7}, 3, 5},
      {"back finds entry 3", kBackTarget, {0, 0, 5, 7, 5}, 4, 7},
      {"back finds entry 4", kBackTarget, {0, 0, 5, 7, 5, 7}, 5, 5},
  });
}

// The back at page 5 moves past entry 2, which is page 5 itself, reaches page 0 at entry 1, then
// stores 0 over entry 2 and keeps the length at three.
TEST_F(HistoryTrace, BackSkipsEntriesOfTheCurrentPageAndOverwrites) {
  Walk({
      {"start-up", std::nullopt, {0}, 0, 0},
      {"link to page 5", 5, {0, 0}, 1, 5},
      {"page 5 links to itself", 5, {0, 0, 5}, 2, 5},
      {"back skips entry 2, finds entry 1, then overwrites entry 2", kBackTarget, {0, 0, 5}, 2,
       0},
      {"back finds entry 2", kBackTarget, {0, 0, 5, 0}, 3, 5},
  });
}

TEST_F(HistoryTrace, TwoSelfLinksAreBothSkipped) {
  Walk({
      {"start-up", std::nullopt, {0}, 0, 0},
      {"link to page 7", 7, {0, 0}, 1, 7},
      {"link to page 5", 5, {0, 0, 7}, 2, 5},
      {"page 5 to itself", 5, {0, 0, 7, 5}, 3, 5},
      {"page 5 to itself again", 5, {0, 0, 7, 5, 5}, 4, 5},
      {"back passes both fives and finds 7", kBackTarget, {0, 0, 7, 5, 5}, 3, 7},
  });
}

// PopHistory on an empty history returns -1 and leaves the index at 0.
TEST(History, WithoutAnyEntryBackFindsNothing) {
  History history;
  EXPECT_EQ(PopHistory(history, 0), -1);
  EXPECT_EQ(history.index, 0);
  // The first page recorded then lands at entry 0.
  PushHistory(history, 3);
  EXPECT_EQ(history.entries, std::vector<int32_t>{3});
  EXPECT_EQ(history.index, 0);
}

}  // namespace
}  // namespace quillane::testing
