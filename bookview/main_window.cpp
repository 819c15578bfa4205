#include "bookview/main_window.h"

#include <QIcon>
#include <QMouseEvent>
#include <QPainter>

#include "toolkit/application.h"
#include "toolkit/image.h"
#include "toolkit/shell.h"

namespace quillane {
namespace {

constexpr char kInitialCaption[] = "Quillane";
constexpr char kStatusCaption[] = "Quillane Version 0.02";
constexpr int kStatusHeight = TForm1::kClientHeight - kViewHeight;
const QRect kViewArea(0, 0, kViewWidth, kViewHeight);

// The window title that shows title as it stands. The desktop puts the
// program's name in place of an empty title, so that one becomes a
// zero-width space; Qt takes "[*]" for its modified mark, so each is doubled,
// which Qt shows as one.
QString CaptionText(const QString& title) {
  if (title.isEmpty()) return QString(QChar(0x200B));
  QString text = title;
  return text.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

}  // namespace

TForm1::TForm1(const std::string& executable, QWidget* parent)
    : toolkit::Form(kClientWidth, kClientHeight, QString::fromUtf8(kInitialCaption), parent),
      panel1_(new toolkit::Panel(this, QRect(0, kViewHeight, kClientWidth, kStatusHeight),
                                 toolkit::Panel::Bevel::kLowered, toolkit::Panel::Bevel::kLowered,
                                 toolkit::Panel::Align::kBottom,
                                 QString::fromUtf8(kStatusCaption))),
      timer1_(new toolkit::Timer(this, 0)) {
  PlaceAt(kOuterPosition);
  setWindowIcon(QIcon(QStringLiteral(":/bookview/bookview.png")));
  setMouseTracking(true);
  // Every paint covers the view itself (the composed view, or the face where
  // nothing is composed), so Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The status line fills its own face and keeps its own arrow: a new
  // status text repaints the status line alone, never the view (which would
  // be one more tick), and the hand belongs to the view.
  panel1_->setAutoFillBackground(true);
  panel1_->setCursor(Qt::ArrowCursor);
  timer1_->SetOnTimer([this] { Timer1Timer(); });
  toolkit::Guarded([&] { FormCreate(executable); });
}

void TForm1::FormCreate(const std::string& executable) {
  SetClientSize(kClientWidth, kClientHeight);
  book_missing_ = !viewer_.Start(executable);
  if (book_missing_) {
    if (toolkit::Application* app = toolkit::Application::Instance()) app->RequestQuit();
  }
}

bool TForm1::FormCloseQuery() {
  viewer_.Release();
  timer1_->SetInterval(0);
  return true;
}

void TForm1::Timer1Timer() {
  Tick([this] {
    drawing_tick_ = true;
    repaint(kViewArea);
    drawing_tick_ = false;
  });
}

void TForm1::Tick(const std::function<void()>& draw_view) {
  if (!viewer_.CanCompose()) return;
  const int32_t hovered = viewer_.ComposeView();
  draw_view();
  ShowStatus(StatusFor(viewer_.HoveredTarget(), viewer_.CurrentPage(), *viewer_.LinkList()));
  toolkit::SetCursor(this, CursorFor(hovered) == ViewCursor::kHandPoint ? toolkit::crHandPoint
                                                                         : toolkit::crDefault);
}

void TForm1::ShowStatus(const StatusText& status) {
  switch (status.kind) {
    case StatusText::Kind::kUnchanged:
      return;
    case StatusText::Kind::kFixed:
      panel1_->SetCaption(QString::fromUtf8(status.text));
      return;
    case StatusText::Kind::kBookLine:
      panel1_->SetCaption(toolkit::DecodeShiftJis(status.text));
      return;
  }
}

void TForm1::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  auto draw_view = [&] {
    if (const Bitmap* view = viewer_.ViewBitmap()) toolkit::DrawBitmap(painter, QPoint(0, 0), *view);
  };
  if (!viewer_.CanCompose()) {
    painter.fillRect(kViewArea, palette().window());
    return;
  }
  // FormPaint: a paint from the desktop is one whole tick.
  if (drawing_tick_)
    draw_view();
  else
    Tick(draw_view);
}

// Qt hands the window the mouse events that the status line leaves alone;
// the status line is a control of its own, so those are not the window's.
bool TForm1::OverStatusLine(const QMouseEvent* event) const {
  return childAt(event->position().toPoint()) != nullptr;
}

// The left button held down keeps the mouse for whatever it was pressed on,
// the view or the status line: every move and press goes there, wherever the
// mouse is, until the button comes up.
TForm1::MouseHolder TForm1::HolderFor(const QMouseEvent* event) {
  // Without the left button nothing holds the mouse, also when its release
  // was never seen here.
  if (!(event->buttons() & Qt::LeftButton)) mouse_holder_ = MouseHolder::kNone;
  if (mouse_holder_ != MouseHolder::kNone) return mouse_holder_;
  return OverStatusLine(event) ? MouseHolder::kStatusLine : MouseHolder::kView;
}

void TForm1::mouseMoveEvent(QMouseEvent* event) {
  if (HolderFor(event) == MouseHolder::kStatusLine) return;
  const QPoint at = event->position().toPoint();
  viewer_.FormMouseMove(at.x(), at.y());
}

void TForm1::mousePressEvent(QMouseEvent* event) {
  const MouseHolder holder = HolderFor(event);
  if (event->button() == Qt::LeftButton) mouse_holder_ = holder;
  if (holder == MouseHolder::kView) FormMouseDown();
}

void TForm1::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) mouse_holder_ = MouseHolder::kNone;
}

// The second press of a double-click arrives as this event: it acts as one
// more press.
void TForm1::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void TForm1::FormMouseDown() { viewer_.FormMouseDown(); }

void TForm1::SetTimerInterval(int milliseconds) { timer1_->SetInterval(milliseconds); }

void TForm1::SetCaption(const std::string& title) {
  setWindowTitle(CaptionText(toolkit::DecodeShiftJis(title)));
}

void TForm1::OpenOutsideTarget(const std::string& line) { toolkit::OpenOutsideTarget(line); }

}  // namespace quillane
