/*
 * Builds the window controls on Qt widgets at fixed pixel geometry and passes each user action to
 * a stored handler through Guarded. Edit compares Qt's textChanged with the last text it saw.
 * SpinButton turns arrow clicks and the Up and Down keys into one Step, which moves a clamped
 * position and then calls its handler. Panel paints one-pixel bevels and, when aligned, watches
 * its parent's resizes to restack every aligned sibling. Two free functions map the program's
 * cursor numbers to Qt cursor shapes.
 */
#include "toolkit/controls.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

#include "toolkit/application.h"

namespace quillane::toolkit {

Label::Label(QWidget* parent, int left, int top, const QString& text) : QLabel(text, parent) {
  move(left, top);
  adjustSize();
}

Label::Label(QWidget* parent, QRect geometry, const QString& text) : QLabel(text, parent) {
  setGeometry(geometry);
}

Edit::Edit(QWidget* parent, QRect geometry, const QString& text)
    : QLineEdit(text, parent), last_text_(text) {
  setGeometry(geometry);
  connect(this, &QLineEdit::textChanged, this, &Edit::TextChanged);
}

void Edit::DisableInputMethod() { setAttribute(Qt::WA_InputMethodEnabled, false); }

void Edit::TextChanged(const QString& text) {
  // Qt may signal a change that leaves the text as it was; that is no change.
  if (text == last_text_) return;
  // last_text_ is updated before the handler runs, so a handler that sets the same text again
  // returns here at once, and one that sets a new text runs the handler one nested time.
  last_text_ = text;
  if (on_change_) Guarded(on_change_);
}

Button::Button(QWidget* parent, QRect geometry, const QString& text)
    : QPushButton(text, parent) {
  setGeometry(geometry);
  connect(this, &QPushButton::clicked, this, [this] {
    if (on_click_) Guarded(on_click_);
  });
}

namespace {

QToolButton* MakeArrow(QWidget* parent, Qt::ArrowType arrow, int top, int height) {
  auto* button = new QToolButton(parent);
  button->setArrowType(arrow);
  // The arrow sits in the SpinButton's own coordinates; auto-repeat keeps emitting clicked while
  // it is held, and NoFocus leaves the focus with the SpinButton.
  button->setGeometry(0, top, SpinButton::kWidth, height);
  button->setAutoRepeat(true);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

}  // namespace

SpinButton::SpinButton(QWidget* parent, int left, int top)
    : QWidget(parent),
      up_(MakeArrow(this, Qt::UpArrow, 0, kHeight / 2)),
      down_(MakeArrow(this, Qt::DownArrow, kHeight / 2, kHeight - kHeight / 2)) {
  setGeometry(left, top, kWidth, kHeight);
  setFocusPolicy(Qt::NoFocus);
  connect(up_, &QToolButton::clicked, this, [this] { Step(Direction::kUp); });
  connect(down_, &QToolButton::clicked, this, [this] { Step(Direction::kDown); });
}

void SpinButton::SetRange(int minimum, int maximum) {
  // Ordering the limits first keeps std::clamp's precondition minimum <= maximum; SetRange(10, 5)
  // gives 5..10 and pulls a position of 0 up to 5.
  minimum_ = std::min(minimum, maximum);
  maximum_ = std::max(minimum, maximum);
  SetPosition(position_);
}

void SpinButton::SetTabStop(bool tab_stop) {
  setFocusPolicy(tab_stop ? Qt::TabFocus : Qt::NoFocus);
}

void SpinButton::keyPressEvent(QKeyEvent* event) {
  // The arrow keys of the keypad count as the arrow keys.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (plain && event->key() == Qt::Key_Up) {
    Step(Direction::kUp);
  } else if (plain && event->key() == Qt::Key_Down) {
    Step(Direction::kDown);
  } else {
    QWidget::keyPressEvent(event);
  }
}

void SpinButton::SetPosition(int position) {
  position_ = std::clamp(position, minimum_, maximum_);
}

void SpinButton::Step(Direction direction) {
  // At a limit with wrap off the position stays, yet the handler below still runs: with range
  // 0..100 and position 100, Up leaves 100 without wrap and gives 0 with it.
  if (direction == Direction::kUp) {
    if (position_ < maximum_)
      ++position_;
    else if (wrap_)
      position_ = minimum_;
  } else {
    if (position_ > minimum_)
      --position_;
    else if (wrap_)
      position_ = maximum_;
  }
  if (on_click_) Guarded([&] { on_click_(direction); });
}

Panel::Panel(QWidget* parent, QRect geometry, Bevel inner, Bevel outer, Align align,
             const QString& caption)
    : QWidget(parent), inner_(inner), outer_(outer), align_(align), caption_(caption) {
  setGeometry(geometry);
  // Only aligned panels with a parent filter the parent's events; Realign runs now so the new
  // panel joins the stack at once.
  if (align_ != Align::kNone && parent) {
    parent->installEventFilter(this);
    Realign();
  }
}

void Panel::SetCaption(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  update();
}

namespace {

int BevelWidth(Panel::Bevel bevel) { return bevel == Panel::Bevel::kNone ? 0 : 1; }

void DrawBevel(QPainter& painter, QRect rect, Panel::Bevel bevel, const QPalette& palette) {
  if (bevel == Panel::Bevel::kNone) return;
  const bool raised = bevel == Panel::Bevel::kRaised;
  const QColor top_left = raised ? palette.color(QPalette::Light) : palette.color(QPalette::Dark);
  const QColor bottom_right =
      raised ? palette.color(QPalette::Dark) : palette.color(QPalette::Light);
  painter.setPen(top_left);
  painter.drawLine(rect.topLeft(), rect.topRight());
  painter.drawLine(rect.topLeft(), rect.bottomLeft());
  painter.setPen(bottom_right);
  painter.drawLine(rect.bottomLeft(), rect.bottomRight());
  painter.drawLine(rect.topRight(), rect.bottomRight());
}

}  // namespace

QRect Panel::ClientRect() const {
  // Each bevel present takes one pixel per side: with both bevels a 100 x 30 panel has the client
  // rect (2, 2, 96, 26).
  const int inset = BevelWidth(outer_) + BevelWidth(inner_);
  return rect().adjusted(inset, inset, -inset, -inset);
}

void Panel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect outer = rect();
  DrawBevel(painter, outer, outer_, palette());
  const int step = BevelWidth(outer_);
  // The inner bevel sits one pixel inside the outer one only when there is an outer bevel;
  // otherwise it is drawn on the panel's edge.
  DrawBevel(painter, outer.adjusted(step, step, -step, -step), inner_, palette());
  if (caption_.isEmpty()) return;
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(ClientRect(), Qt::AlignCenter | Qt::TextSingleLine, caption_);
}

bool Panel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) Realign();
  // Returning false lets the parent handle its resize as usual.
  return false;
}

// Lays out every aligned panel of the parent, in order of creation: top
// panels from the top edge down, bottom panels from the bottom edge up.
void Panel::Realign() {
  QWidget* parent = parentWidget();
  int top = 0;
  int bottom = parent->height();
  for (QObject* child : parent->children()) {
    auto* panel = qobject_cast<Panel*>(child);
    if (!panel || panel->align_ == Align::kNone) continue;
    // A panel keeps its own height and takes the parent's full width; in a parent 300 high, a top
    // panel of 20 sits at y 0 and a bottom panel of 25 at y 275.
    const int height = panel->height();
    if (panel->align_ == Align::kTop) {
      panel->setGeometry(0, top, parent->width(), height);
      top += height;
    } else {
      bottom -= height;
      panel->setGeometry(0, bottom, parent->width(), height);
    }
  }
}

void SetCursor(QWidget* widget, Cursor cursor) {
  if (CursorOf(widget) == cursor) return;
  // Any cursor other than crHandPoint sets the arrow, and CursorOf reads every shape but the
  // pointing hand as crDefault.
  widget->setCursor(cursor == crHandPoint ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

Cursor CursorOf(const QWidget* widget) {
  return widget->cursor().shape() == Qt::PointingHandCursor ? crHandPoint : crDefault;
}

}  // namespace quillane::toolkit
