/*
 * Keeps the viewer's objects in unique_ptrs. OpenBook reads the caption and outside-target lines,
 * makes an empty page and a white view, then follows the title-page target. FollowLink sends each
 * target kind to LoadPage, the history or the host. LoadPage reads a page through the shared page
 * buffer and pushes the page it leaves onto the history. ComposeView records the link under the
 * mouse, which FormMouseDown later follows; Release drops the objects so later calls find them
 * missing.
 */
#include "bookview/viewer.h"

#include "bookview/link_target.h"
#include "bookview/stretch.h"
#include "formats/book.h"
#include "formats/text_lines.h"

namespace quillane {
namespace {

// Sets the timer back to its period however the scope is left.
class TimerRestart {
 public:
  explicit TimerRestart(ViewerHost& host) : host_(host) {}
  // The destructor also runs when a read throws, so the timer restarts on every exit from
  // FollowLink.
  ~TimerRestart() { host_.SetTimerInterval(kTickMilliseconds); }
  TimerRestart(const TimerRestart&) = delete;
  TimerRestart& operator=(const TimerRestart&) = delete;

 private:
  ViewerHost& host_;
};

// Until a page is read every link word is 0: no point is inside any link.
void ZeroLinks(Page& page) {
  for (PageLink& link : page.Links)
    for (int w = 0; w < kLinkWordCount; ++w) link.word(w) = 0;
}

}  // namespace

void Viewer::MakeHistory() { history_ = std::make_unique<History>(); }

bool Viewer::Start(const std::string& executable) {
  MakeHistory();
  const std::string path = BookName(executable);
  if (!IsExistingFile(path)) return false;
  OpenBook(path);
  // This is set after OpenBook, whose load of the title page has already pushed onto the history.
  history_->index = 0;
  return true;
}

void Viewer::OpenBook(const std::string& path) {
  // Share::kDenyAll keeps other openers out for as long as book_ holds the stream.
  OpenBook(std::make_unique<FileStream>(FileStream::Open(path, Share::kDenyAll)));
}

void Viewer::OpenBook(std::unique_ptr<Stream> book) {
  // This overload can be called without Start, so it makes the history itself when needed.
  if (!history_) MakeHistory();
  book_ = std::move(book);
  page_buffer_ = std::make_unique<MemoryStream>();
  title_text_ = std::make_unique<std::vector<std::string>>();
  // Only the caption's line and the outside targets' lines are ever used; a
  // book of endless short lines costs no more than those.
  *title_text_ = ReadBookText(*book_, kTitleTextSlot, *page_buffer_, 1);
  if (!title_text_->empty()) host_.SetCaption(title_text_->front());
  link_list_ = std::make_unique<std::vector<std::string>>();
  *link_list_ = ReadBookText(*book_, kLinkListSlot, *page_buffer_, kOutsideTargetLines);
  page_ = std::make_unique<Page>();
  // Zeroed links cannot be hit, so no link counts before the title page has been read.
  ZeroLinks(*page_);
  view_ = std::make_unique<Bitmap>(kViewWidth, kViewHeight);
  view_->Fill(Rgb{255, 255, 255});
  // LoadPage pushes this 0 onto the history when the title page loads. If the title page's extent
  // is empty, the page stays zeroed and the view stays white.
  current_page_ = 0;
  FollowLink(kTitlePageTarget);
}

void Viewer::FollowLink(int32_t target) {
  if (!book_ || !page_ || !history_ || !link_list_) return;  // released or never made
  host_.SetTimerInterval(0);
  TimerRestart restart(host_);
  switch (ClassifyTarget(target)) {
    case TargetKind::kNextPage:
      // On the last content page, next does nothing.
      if (current_page_ < kMaxContentPages) LoadPage(current_page_ + 1);
      break;
    case TargetKind::kBack: {
      const int32_t page = PopHistory(*history_, current_page_);
      // PopHistory returns -1 when there is no page to go back to.
      if (page != -1) LoadPage(page);
      break;
    }
    case TargetKind::kOutside: {
      const auto line = static_cast<size_t>(OutsideLine(target));
      if (line < link_list_->size()) host_.OpenOutsideTarget((*link_list_)[line]);
      break;
    }
    case TargetKind::kPage:
      LoadPage(target);
      break;
    case TargetKind::kNothing:
      break;
  }
}

void Viewer::LoadPage(int32_t page) {
  if (page < 0 || page > kMaxContentPages) return;  // the directory has no entry for it
  page_buffer_->Clear();
  const Extent extent = ReadPageExtent(*book_, page);
  // An empty extent returns before the history or the current page change; only the buffer has
  // been cleared.
  if (extent.IsEmpty()) return;
  PushHistory(*history_, current_page_);
  current_page_ = page;
  // The old page's hover index no longer fits the new page, so it is dropped until the next
  // composition.
  hovered_link_ = -1;
  ReadBookBlob(*book_, extent, *page_buffer_);
  ReadPage(*page_buffer_, *page_);
}

std::optional<int32_t> Viewer::HoveredTarget() const {
  if (hovered_link_ < 0 || hovered_link_ >= kLinkCount || !page_) return std::nullopt;
  return page_->Links[static_cast<size_t>(hovered_link_)].target;
}

void Viewer::DrawLinkPicture(const PageLink& link) {
  if (link.picture_slot < 0 || link.picture_slot >= kSlotCount) return;
  Picture& picture = page_->Slots[static_cast<size_t>(link.picture_slot)];
  if (picture.Empty()) return;
  StretchCopy(picture.Image(), *view_, {link.left, link.top, link.right, link.bottom});
}

int32_t Viewer::ComposeView() {
  // Reset first, so that an early return or a thrown decode error leaves no link hovered.
  hovered_link_ = -1;
  if (!CanCompose()) return -1;
  if (!page_->Background.Empty())
    StretchCopy(page_->Background.Image(), *view_, {0, 0, kViewWidth, kViewHeight});
  // Later links are drawn over earlier ones and the last hit wins; for example, if links 1 and 4
  // overlap under the mouse, link 4 is hovered and its picture is on top.
  for (int i = 0; i < kLinkCount; ++i) {
    const PageLink& link = page_->Links[static_cast<size_t>(i)];
    if (!link.Contains(mouse_x_, mouse_y_)) continue;
    DrawLinkPicture(link);
    hovered_link_ = i;
  }
  return hovered_link_;
}

void Viewer::FormMouseDown() {
  // Uses the hit from the last composition, not a fresh test at the click position.
  if (const std::optional<int32_t> target = HoveredTarget()) FollowLink(*target);
}

void Viewer::Release() {
  // The book goes first so that its hold on the file ends before the other objects are dropped.
  book_.reset();
  page_buffer_.reset();
  title_text_.reset();
  link_list_.reset();
  page_.reset();
  view_.reset();
  history_.reset();
  hovered_link_ = -1;
}

}  // namespace quillane
