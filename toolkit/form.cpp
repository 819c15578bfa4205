#include "toolkit/form.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScreen>

#include "toolkit/application.h"

namespace quillane::toolkit {
namespace {

constexpr Qt::WindowFlags kFixedFrame = Qt::Window | Qt::CustomizeWindowHint |
                                        Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                        Qt::WindowMinimizeButtonHint |
                                        Qt::WindowCloseButtonHint;

void CentreOnScreen(QWidget* window) {
  const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = window->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window->move(frame.topLeft());
}


}  // namespace

Form::Form(int client_width, int client_height, const QString& caption, QWidget* parent)
    : QWidget(parent, kFixedFrame) {
  setWindowTitle(caption);
  SetClientSize(client_width, client_height);
}

void Form::SetClientSize(int width, int height) { setFixedSize(width, height); }

void Form::PlaceAt(QPoint outer_position) {
  centred_ = false;
  outer_position_ = outer_position;
  // Placed at once, before the native window exists, so that the window is
  // created where it belongs: placed only when shown, the desktop may show it
  // for a moment at the corner of the screen first.
  Place();
}

void Form::PlaceAtScreenCenter() {
  centred_ = true;
  if (isVisible()) Place();
}

void Form::Place() {
  placed_ = true;
  if (centred_)
    CentreOnScreen(this);
  else
    move(outer_position_);  // a top-level window's move() places its frame
}

bool Form::event(QEvent* event) {
  // The handlers programs override are called here, inside the catch, so a
  // failure never unwinds through a Qt frame (Qt's widgets are built without
  // exception support). QWidget::event does no more than this for them.
  switch (event->type()) {
    case QEvent::Paint:
      Guarded([&] { paintEvent(static_cast<QPaintEvent*>(event)); });
      return true;
    case QEvent::MouseMove:
      Guarded([&] { mouseMoveEvent(static_cast<QMouseEvent*>(event)); });
      return true;
    case QEvent::MouseButtonPress:
      Guarded([&] { mousePressEvent(static_cast<QMouseEvent*>(event)); });
      return true;
    case QEvent::MouseButtonRelease:
      Guarded([&] { mouseReleaseEvent(static_cast<QMouseEvent*>(event)); });
      return true;
    default:
      break;
  }
  bool handled = true;
  Guarded([&] { handled = QWidget::event(event); });
  return handled;
}

void Form::closeEvent(QCloseEvent* event) {
  bool may_close = true;
  Guarded([&] { may_close = CloseQuery(); });
  event->setAccepted(may_close);
}

void Form::showEvent(QShowEvent* event) {
  if (!placed_) Place();
  QWidget::showEvent(event);
}

AboutBox::AboutBox(int client_width, int client_height, const QString& caption,
                   QWidget* parent)
    : QDialog(parent, kFixedFrame | Qt::WindowStaysOnTopHint) {
  setWindowTitle(caption);
  setModal(true);
  setFixedSize(client_width, client_height);
}

void AboutBox::ShowModal() { exec(); }

bool AboutBox::event(QEvent* event) {
  bool handled = true;
  Guarded([&] { handled = QDialog::event(event); });
  return handled;
}

void AboutBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();  // the window has no cancel button
    return;
  }
  QDialog::keyPressEvent(event);
}

void AboutBox::showEvent(QShowEvent* event) {
  CentreOnScreen(this);
  QDialog::showEvent(event);
}

}  // namespace quillane::toolkit
