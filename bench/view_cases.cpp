// The viewer: loading a page, turning to it (loading, then the first
// composition, which decodes), and the ticks that compose and draw the view.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/cases.h"
#include "bench/fixtures.h"
#include "bench/floors.h"
#include "bookview/main_window.h"
#include "bookview/viewer.h"
#include "formats/book.h"

namespace quillane::bench {
namespace {

// Inside link 0 of the grid layout, and of nothing else.
constexpr int kMouseX = kGridCellWidth / 2;
constexpr int kMouseY = kGridCellHeight / 2;
// The page every case turns to: content page 1 of the viewer book.
constexpr int kTurnedPage = 1;

class QuietHost final : public ViewerHost {
 public:
  void SetTimerInterval(int) override {}
  void SetCaption(const std::string&) override {}
  void OpenOutsideTarget(const std::string&) override {}
};

// The test page as the title page and as page 1, read from the disk cache.
struct ViewerBook {
  std::string path;
  std::vector<std::vector<uint8_t>> pages;
};

const ViewerBook& TurnBook() {
  static const ViewerBook book = [] {
    ViewerBook b;
    b.path = DataFolder("view") + "/turn.dll";
    b.pages = {PageFileBytes(), PageFileBytes()};
    WriteFileOrDie(b.path, BookBytes(b.pages));
    return b;
  }();
  return book;
}

// One page's book for a window: the book lies beside a program of that name.
std::string WindowBook(const std::string& name, int background_width, int background_height,
                       LinkLayout layout) {
  const std::string program = DataFolder("view") + "/" + name;
  std::unique_ptr<Page> page = NewImportedPage(background_width, background_height, layout);
  WriteFileOrDie(BookName(program), BookBytes({PageFileOf(*page)}));
  return program;
}

// Where each picture's stream lies in a page file: background, then slots.
std::vector<Extent> PictureExtents(const std::vector<uint8_t>& page) {
  std::vector<Extent> extents;
  auto word = [&](size_t at) {
    return static_cast<int32_t>(uint32_t{page[at]} | uint32_t{page[at + 1]} << 8 |
                                uint32_t{page[at + 2]} << 16 | uint32_t{page[at + 3]} << 24);
  };
  for (int i = 0; i <= kSlotCount; ++i) {
    const Extent e{word(8 * static_cast<size_t>(i)), word(8 * static_cast<size_t>(i) + 4)};
    if (!e.IsEmpty()) extents.push_back(e);
  }
  return extents;
}

std::span<const uint8_t> Blob(std::span<const uint8_t> bytes, Extent e) {
  return bytes.subspan(static_cast<size_t>(e.offset), static_cast<size_t>(e.size));
}

void LoadAPage(benchmark::State& state) {
  QuietHost host;
  Viewer viewer(host);
  viewer.OpenBook(TurnBook().path);
  for (auto _ : state) viewer.LoadPage(kTurnedPage);
  if (viewer.CurrentPage() != kTurnedPage) state.SkipWithError("the page did not load");
}

// Copying the page's bytes out of the book file and reading every header.
void LoadAPageFloor(benchmark::State& state) {
  const ViewerBook& book = TurnBook();
  const std::vector<uint8_t>& page = book.pages[kTurnedPage];
  const std::vector<Extent> extents = PictureExtents(page);
  const int64_t at = PageOffsetInBook(book.pages, kTurnedPage);
  TouchedBuffer buffer(page.size());
  FloorDecompressor decompressor;
  const int fd = ::open(book.path.c_str(), O_RDONLY | O_CLOEXEC);
  for (auto _ : state) {
    if (::pread(fd, buffer.data(), buffer.size(), at) != static_cast<ssize_t>(buffer.size())) {
      state.SkipWithError("short read");
      break;
    }
    int widths = 0;
    for (const Extent& e : extents) widths += decompressor.ReadHeader(Blob(buffer.span(), e));
    benchmark::DoNotOptimize(widths);
  }
  ::close(fd);
}

void TurnAPage(benchmark::State& state) {
  QuietHost host;
  Viewer viewer(host);
  viewer.OpenBook(TurnBook().path);
  viewer.FormMouseMove(kMouseX, kMouseY);
  for (auto _ : state) {
    viewer.FollowLink(kTurnedPage);
    benchmark::DoNotOptimize(viewer.ComposeView());
  }
  if (viewer.HoveredLink() != 0) state.SkipWithError("link 0 was not hovered");
}

// Decoding the background and the hovered link's picture, and scaling both
// into the view.
void TurnAPageFloor(benchmark::State& state) {
  const std::vector<uint8_t>& page = PageFileBytes();
  const std::vector<Extent> extents = PictureExtents(page);
  Bitmap background(kBackgroundWidth, kBackgroundHeight), picture(kSlotWidth, kSlotHeight);
  Bitmap view(kViewWidth, kViewHeight);
  FloorDecompressor decompressor;
  for (auto _ : state) {
    decompressor.Decode(Blob(page, extents[0]), background.row(0), background.stride());
    decompressor.Decode(Blob(page, extents[1]), picture.row(0), picture.stride());
    ScaleNearest(background, view, 0, 0, kViewWidth, kViewHeight);
    ScaleNearest(picture, view, 0, 0, kGridCellWidth, kGridCellHeight);
    benchmark::DoNotOptimize(view.row(0));
  }
}

void MoveMouse(TForm1& form, QPoint at) {
  QMouseEvent move(QEvent::MouseMove, at, form.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&form, &move);
}

// A shown window on its book, the mouse at at, one tick done so that every
// picture under it is decoded before the timing starts.
std::unique_ptr<TForm1> ShownWindow(const std::string& program, QPoint at) {
  auto form = std::make_unique<TForm1>(program);
  form->show();
  if (!QTest::qWaitForWindowExposed(form.get())) return nullptr;
  MoveMouse(*form, at);
  form->Timer1Timer();
  return form;
}

void RunTicks(benchmark::State& state, const std::string& program, QPoint at,
              int32_t expected_link) {
  std::unique_ptr<TForm1> form = ShownWindow(program, at);
  if (!form || form->viewer().HoveredLink() != expected_link) {
    state.SkipWithError("the window did not come up hovering the expected link");
    return;
  }
  for (auto _ : state) form->Timer1Timer();
  form->close();
}

void Tick(benchmark::State& state) {
  static const std::string program = WindowBook("tick", 800, 600, LinkLayout::kGrid);
  RunTicks(state, program, QPoint(kMouseX, kMouseY), 0);
}

void WorstTick(benchmark::State& state) {
  static const std::string program = WindowBook("worst", 800, 600, LinkLayout::kWholeView);
  RunTicks(state, program, QPoint(kViewWidth / 2, kViewHeight / 2), kLinkCount - 1);
}

// Scaling the 800 x 600 background onto the view and the hovered link's
// picture onto its rectangle; the pictures are decoded beforehand.
void TickFloor(benchmark::State& state) {
  const Bitmap background = PhotoBitmap(800, 600, 1);
  const Bitmap& picture = PageBitmaps()[1];
  Bitmap view(kViewWidth, kViewHeight);
  for (auto _ : state) {
    ScaleNearest(background, view, 0, 0, kViewWidth, kViewHeight);
    ScaleNearest(picture, view, 0, 0, kGridCellWidth, kGridCellHeight);
    benchmark::DoNotOptimize(view.row(0));
  }
}

}  // namespace

void RegisterViewCases(const RunMode& mode) {
  AddBenchmark(mode, "load_page", LoadAPage);
  AddBenchmark(mode, "load_page_floor", LoadAPageFloor);
  AddBenchmark(mode, "turn_page", TurnAPage);
  AddBenchmark(mode, "turn_page_floor", TurnAPageFloor);
  AddBenchmark(mode, "tick", Tick);
  AddBenchmark(mode, "tick_floor", TickFloor);
  AddBenchmark(mode, "worst_tick", WorstTick);
  AddRow({"load a page", "load_page", "load_page_floor", 1.3, {}});
  AddRow({"turn a page", "turn_page", "turn_page_floor", 1.3, {}});
  AddRow({"a tick", "tick", "tick_floor", 2.0, kTickMilliseconds});
  AddRow({"the worst tick", "worst_tick", "", {}, kTickMilliseconds});
}

}  // namespace quillane::bench
