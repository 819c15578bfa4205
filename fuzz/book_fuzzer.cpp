// Opens arbitrary bytes as the viewer's book and browses it: the title page,
// a few of the pages that the directory names, the view and a click on each,
// back, next and the outside targets. Our errors are the expected outcome of
// bad bytes; a crash, a leak, an escaping exception or a broken viewer rule
// (the timer left stopped, a page number out of range, a history position
// outside the history) is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bookview/link_target.h"
#include "bookview/viewer.h"
#include "formats/book.h"
#include "formats/errors.h"
#include "formats/stream.h"
#include "fuzz/fuzz_check.h"

namespace {

using quillane::Error;
using quillane::MemoryStream;
using quillane::Viewer;

class Host final : public quillane::ViewerHost {
 public:
  void SetTimerInterval(int milliseconds) override { interval = milliseconds; }
  void SetCaption(const std::string&) override {}
  void OpenOutsideTarget(const std::string& line) override {
    FUZZ_CHECK(line.find_first_of(std::string("\0\r\n", 3)) == std::string::npos);
  }
  int interval = -1;
};

// Pages beyond these are read the same way; more only slows the search.
constexpr int kPagesVisited = 3;

void CheckState(const Viewer& viewer) {
  FUZZ_CHECK(viewer.CurrentPage() >= 0 && viewer.CurrentPage() <= quillane::kMaxContentPages);
  FUZZ_CHECK(viewer.HoveredLink() >= -1 && viewer.HoveredLink() < quillane::kLinkCount);
  if (const quillane::History* history = viewer.HistoryState()) {
    FUZZ_CHECK(history->index >= 0);
    FUZZ_CHECK(history->entries.empty() ||
               static_cast<size_t>(history->index) < history->entries.size());
  }
}

void Follow(Viewer& viewer, Host& host, int32_t target) {
  try {
    viewer.FollowLink(target);
  } catch (const Error&) {
  }
  FUZZ_CHECK(host.interval == quillane::kTickMilliseconds);
  CheckState(viewer);
}

// Composes with the mouse inside the first link that has a rectangle, then
// clicks.
void ViewAndClick(Viewer& viewer, Host& host) {
  const quillane::Page* page = viewer.ViewerPage();
  for (const quillane::PageLink& link : page->Links) {
    if (int64_t{link.right} - link.left < 2 || int64_t{link.bottom} - link.top < 2) continue;
    viewer.FormMouseMove(static_cast<int32_t>((int64_t{link.left} + link.right) / 2),
                         static_cast<int32_t>((int64_t{link.top} + link.bottom) / 2));
    break;
  }
  try {
    viewer.ComposeView();
  } catch (const Error&) {
  }
  CheckState(viewer);
  if (viewer.HoveredLink() == -1) return;
  try {
    viewer.FormMouseDown();
  } catch (const Error&) {
  }
  FUZZ_CHECK(host.interval == quillane::kTickMilliseconds);
  CheckState(viewer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto book = std::make_unique<MemoryStream>();
  book->WriteBuffer(data, size);
  MemoryStream directory;  // a second view of the bytes, to find the pages
  directory.WriteBuffer(data, size);

  Host host;
  Viewer viewer(host);
  bool opened = true;
  try {
    viewer.OpenBook(std::move(book));
  } catch (const Error&) {
    opened = false;
  }
  CheckState(viewer);
  if (!viewer.CanCompose()) {
    FUZZ_CHECK(!opened);
    viewer.Release();
    return 0;
  }
  // The view exists only once opening reached the title page's link, which
  // sets the timer going on every path.
  FUZZ_CHECK(host.interval == quillane::kTickMilliseconds);
  ViewAndClick(viewer, host);

  int visited = 0;
  for (int page = 1; page <= quillane::kLastLinkedPage && visited < kPagesVisited; ++page) {
    try {
      if (quillane::ReadPageExtent(directory, page).IsEmpty()) continue;
    } catch (const Error&) {
      break;  // the directory ends here
    }
    ++visited;
    Follow(viewer, host, page);
    ViewAndClick(viewer, host);
  }
  for (int32_t target : {-258, -258, -259, -259, -258, -1, -2, -256, -257, 4999, 0}) {
    Follow(viewer, host, target);
  }
  ViewAndClick(viewer, host);

  viewer.Release();
  viewer.FollowLink(0);  // released: nothing to do, and nothing may break
  FUZZ_CHECK(!viewer.CanCompose());
  return 0;
}
