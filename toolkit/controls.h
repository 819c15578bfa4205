// The controls our windows are built from, each placed at the designer's
// pixel geometry inside its parent, which owns it (Qt parent ownership).
// Handlers are plain callables; the controls run them through Guarded, so an
// exception in a handler is reported and never unwinds through Qt.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

class QToolButton;

namespace quillane::toolkit {

using Handler = std::function<void()>;

// A text, sized to its text unless given a size.
class Label : public QLabel {
  Q_OBJECT

 public:
  Label(QWidget* parent, int left, int top, const QString& text);
  Label(QWidget* parent, QRect geometry, const QString& text);
};

// A one-line edit box. Its change handler runs whenever its text really
// changes, by the user or by SetText; setting the text it already holds runs
// nothing. A handler may set the text again from inside (one nested run).
class Edit : public QLineEdit {
  Q_OBJECT

 public:
  Edit(QWidget* parent, QRect geometry, const QString& text = QString());

  // setText under the change rule; kept as a name of our own for readability.
  void SetText(const QString& text) { setText(text); }
  QString Text() const { return text(); }

  void SetOnChange(Handler handler) { on_change_ = std::move(handler); }
  // Switches the input method off while the box has the focus.
  void DisableInputMethod();

 private:
  void TextChanged(const QString& text);

  QString last_text_;
  Handler on_change_;
};

// A push button; its click handler runs on each click.
class Button : public QPushButton {
  Q_OBJECT

 public:
  Button(QWidget* parent, QRect geometry, const QString& text);

  void SetOnClick(Handler handler) { on_click_ = std::move(handler); }

 private:
  Handler on_click_;
};

// Two arrows, up over down, in 15 x 22 pixels. Each press of an arrow, and
// each repeat while it is held, moves the position by one (up adds one),
// wrapping from maximum to minimum and back when wrap is on and otherwise
// stopping at the limit, then runs the click handler with the arrow. Not a
// tab stop unless made one; while it has the focus, the Up and Down keys
// press its arrows. SetPosition from the program runs no handler.
class SpinButton : public QWidget {
  Q_OBJECT

 public:
  enum class Direction { kUp, kDown };
  using ClickHandler = std::function<void(Direction)>;

  static constexpr int kWidth = 15;
  static constexpr int kHeight = 22;

  SpinButton(QWidget* parent, int left, int top);

  // Sets minimum and maximum (swapped when given the wrong way round) and
  // pulls the position into them.
  void SetRange(int minimum, int maximum);
  void SetWrap(bool wrap) { wrap_ = wrap; }
  // Whether Tab stops at the button (it then takes the focus by Tab only).
  void SetTabStop(bool tab_stop);
  void SetPosition(int position);  // clamped to the range; no click
  int Position() const { return position_; }
  int Minimum() const { return minimum_; }
  int Maximum() const { return maximum_; }

  void SetOnClick(ClickHandler handler) { on_click_ = std::move(handler); }

  // What one press of an arrow does: the move, then the click handler.
  void Step(Direction direction);

  QToolButton* UpArrow() const { return up_; }
  QToolButton* DownArrow() const { return down_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QToolButton* up_;
  QToolButton* down_;
  int minimum_ = 0;
  int maximum_ = 100;
  int position_ = 0;
  bool wrap_ = false;
  ClickHandler on_click_;
};

// A panel: an outer and an inner bevel, each raised or lowered, and an
// optional caption drawn centred. Aligned panels span their parent's width
// and stack, in order of creation, from its top or bottom edge.
class Panel : public QWidget {
  Q_OBJECT

 public:
  enum class Bevel { kNone, kLowered, kRaised };
  enum class Align { kNone, kTop, kBottom };

  Panel(QWidget* parent, QRect geometry, Bevel inner, Bevel outer,
        Align align = Align::kNone, const QString& caption = QString());

  // Repaints only when caption differs from the one shown.
  void SetCaption(const QString& caption);
  const QString& Caption() const { return caption_; }
  Align Alignment() const { return align_; }

  // The area inside both bevels, in the panel's coordinates.
  QRect ClientRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Realign();

  Bevel inner_;
  Bevel outer_;
  Align align_;
  QString caption_;
};

// The two window cursors our programs use, with their toolkit numbers.
enum Cursor : int { crDefault = 0, crHandPoint = -21 };

// Gives widget the cursor; setting the cursor it already has changes nothing.
void SetCursor(QWidget* widget, Cursor cursor);
Cursor CursorOf(const QWidget* widget);

}  // namespace quillane::toolkit
