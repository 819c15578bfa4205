// The viewer's main window: the 640 x 480 view above the status line. It
// wires the window's events to the viewer logic and draws what it composes.
#pragma once

#include <QPoint>
#include <QString>

#include <functional>
#include <string>

#include "bookview/status.h"
#include "bookview/viewer.h"
#include "toolkit/controls.h"
#include "toolkit/form.h"
#include "toolkit/timer.h"

namespace quillane {

class TForm1 : public toolkit::Form, private ViewerHost {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = kViewWidth;
  static constexpr int kClientHeight = kViewHeight + 20;
  static constexpr QPoint kOuterPosition{192, 107};

  // Creates the window and runs FormCreate on the book beside executable.
  // An error of the book is reported and leaves the window without a view.
  explicit TForm1(const std::string& executable, QWidget* parent = nullptr);

  // True when there was no book to open: the program ends without showing.
  bool BookMissing() const { return book_missing_; }

  // The close request: releases the viewer state. From then on ticks and
  // paints find nothing to compose, also when the close does not go ahead.
  bool FormCloseQuery();
  // One tick: composition, the view drawn, then the status line and cursor.
  void Timer1Timer();

  toolkit::Panel* Panel1() const { return panel1_; }
  toolkit::Timer* Timer1() const { return timer1_; }
  const Viewer& viewer() const { return viewer_; }

 protected:
  bool CloseQuery() override { return FormCloseQuery(); }
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void FormCreate(const std::string& executable);
  void FormMouseDown();
  bool OverStatusLine(const QMouseEvent* event) const;
  // Where a mouse event belongs: to what the held left button was pressed
  // on, else to what lies under the mouse.
  enum class MouseHolder { kNone, kView, kStatusLine };
  MouseHolder HolderFor(const QMouseEvent* event);
  // The tick with the way the view reaches the screen left to the caller.
  void Tick(const std::function<void()>& draw_view);
  void ShowStatus(const StatusText& status);

  // ViewerHost
  void SetTimerInterval(int milliseconds) override;
  void SetCaption(const std::string& title) override;
  void OpenOutsideTarget(const std::string& line) override;

  Viewer viewer_{*this};
  toolkit::Panel* panel1_;
  toolkit::Timer* timer1_;
  bool book_missing_ = false;
  bool drawing_tick_ = false;  // a paint that only puts the composed view on screen
  MouseHolder mouse_holder_ = MouseHolder::kNone;
};

}  // namespace quillane
