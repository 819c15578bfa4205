// The viewer's state and everything it does apart from its window: opening
// the book, following links, loading pages, the back history and composing
// the view. The window hands in a host for the few things only it can do.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bookview/history.h"
#include "formats/bitmap.h"
#include "formats/page.h"
#include "formats/stream.h"

namespace quillane {

inline constexpr int kViewWidth = 640;
inline constexpr int kViewHeight = 480;
inline constexpr int kTickMilliseconds = 100;

// What the viewer asks of its window.
class ViewerHost {
 public:
  virtual ~ViewerHost() = default;
  // 0 stops the timer; a period starts a fresh one.
  virtual void SetTimerInterval(int milliseconds) = 0;
  // The book's title line, Shift-JIS as the book holds it.
  virtual void SetCaption(const std::string& title) = 0;
  // An outside-target line, Shift-JIS as the book holds it, for the desktop
  // to open; its outcome is not reported back.
  virtual void OpenOutsideTarget(const std::string& line) = 0;
};

// Every object exists only between the step that makes it and Release: after
// a start-up that stopped part-way, or after Release, the missing objects
// stay missing and the operations that need them do nothing.
class Viewer {
 public:
  explicit Viewer(ViewerHost& host) : host_(host) {}

  // The whole start-up after the window exists: makes the history, opens the
  // book at BookName(executable) when it is an existing file, and sets the
  // history position to 0. False, with nothing opened, when the book is
  // missing or a folder: the program then ends without a message. Errors of
  // the book end the start-up at their step and go to the caller.
  bool Start(const std::string& executable);

  // Opens the book file (FileOpenError when another opener holds it or it
  // cannot be read), held against every other opener until Release.
  void OpenBook(const std::string& path);
  // The same on a stream the caller has opened.
  void OpenBook(std::unique_ptr<Stream> book);

  // Acts on a link target: a page, the next page, back, or an outside
  // target. The timer is stopped meanwhile and set to its period again on
  // every path, also when a read fails (the error then goes on).
  void FollowLink(int32_t target);
  // Makes page current when the book holds it; nothing changes when its
  // directory entry is empty or lies past the end of the book.
  void LoadPage(int32_t page);

  // True once the view and the page exist and until Release.
  bool CanCompose() const { return view_ != nullptr && page_ != nullptr; }
  // Draws the background over the whole view, then the picture of each link
  // under the mouse inside its rectangle, and returns the last link hit (-1
  // for none), which becomes HoveredLink. A picture that fails to decode
  // ends the composition with its JpegError, this once. Needs CanCompose.
  int32_t ComposeView();

  // The mouse-down rule: follows the link the last composition found.
  void FormMouseDown();
  void FormMouseMove(int32_t x, int32_t y) {
    mouse_x_ = x;
    mouse_y_ = y;
  }

  // Releases every object that exists, the book file first.
  void Release();

  int32_t CurrentPage() const { return current_page_; }
  int32_t HoveredLink() const { return hovered_link_; }
  int32_t MouseX() const { return mouse_x_; }
  int32_t MouseY() const { return mouse_y_; }
  // Null before OpenBook has made them and after Release.
  const History* HistoryState() const { return history_.get(); }
  const std::vector<std::string>* LinkList() const { return link_list_.get(); }
  const std::vector<std::string>* TitleText() const { return title_text_.get(); }
  const Bitmap* ViewBitmap() const { return view_.get(); }
  Page* ViewerPage() { return page_.get(); }
  const Page* ViewerPage() const { return page_.get(); }
  bool HasBook() const { return book_ != nullptr; }

  // The target word of the hovered link, or nothing when none is hovered.
  std::optional<int32_t> HoveredTarget() const;

 private:
  void MakeHistory();
  void DrawLinkPicture(const PageLink& link);

  ViewerHost& host_;
  int32_t current_page_ = 0;
  std::unique_ptr<Stream> book_;
  std::unique_ptr<MemoryStream> page_buffer_;
  std::unique_ptr<std::vector<std::string>> title_text_;
  std::unique_ptr<std::vector<std::string>> link_list_;
  std::unique_ptr<Page> page_;
  std::unique_ptr<Bitmap> view_;
  int32_t mouse_x_ = 0;
  int32_t mouse_y_ = 0;
  std::unique_ptr<History> history_;
  int32_t hovered_link_ = -1;
};

}  // namespace quillane
