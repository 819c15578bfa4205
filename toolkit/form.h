// Top-level windows as our programs lay them out: a fixed client size, a
// fixed frame, only the system menu and the minimise button, placed at the
// screen's centre or at a given outer position when first shown.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>
#include <QWidget>

namespace quillane::toolkit {

class Form : public QWidget {
  Q_OBJECT

 public:
  // A window whose client area is client_width by client_height and cannot be
  // resized; centred on the screen unless PlaceAt is called before showing.
  Form(int client_width, int client_height, const QString& caption,
       QWidget* parent = nullptr);

  // Fixes the client area to a new size (the frame stays fixed).
  void SetClientSize(int width, int height);
  // Shows the window with its outer (frame) top-left corner at position.
  void PlaceAt(QPoint outer_position);
  // Centres the window on the screen when shown (the default).
  void PlaceAtScreenCenter();

 protected:
  // Asked when the window is to close; false keeps it open. Runs guarded: an
  // exception is reported and the window closes anyway.
  virtual bool CloseQuery() { return true; }

  // Delivers every event through the overridden handlers with their
  // exceptions caught and reported, so none unwinds through Qt's own frames.
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void Place();

  bool centred_ = true;
  QPoint outer_position_;
  bool placed_ = false;
};

// The About window: modal, above every other window, fixed like a Form,
// centred; its close command closes it and Esc is ignored. Enter presses the
// focused push button, or the default one when the program sets one
// (QPushButton::setDefault).
class AboutBox : public QDialog {
  Q_OBJECT

 public:
  AboutBox(int client_width, int client_height, const QString& caption,
           QWidget* parent = nullptr);

  // Shows the window modally, centred; returns once it is closed.
  void ShowModal();

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
};

}  // namespace quillane::toolkit
