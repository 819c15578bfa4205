// Programs run to their end within a time limit, and one program shown on a
// server of its own under xvfb-run, with the X tools that look at it and
// move its mouse. Every wait is bounded; nothing outlives the object.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <optional>

namespace quillane::road {

struct ProgramRun {
  bool ended = false;  // started, and ended normally within the time
  int exit_code = -1;
  QByteArray out;
  QByteArray err;

  bool Succeeded() const { return ended && exit_code == 0; }
  QString Describe() const;
};

// Runs program to its end; one that outlives timeout_ms is killed.
ProgramRun RunProgram(const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& environment, int timeout_ms);

// A top-level window. Xvfb runs no window manager, so there is no frame:
// origin and size are the client area's.
struct ShownWindow {
  QString id;
  QPoint origin;
  QSize size;
};

class XvfbProgram {
 public:
  explicit XvfbProgram(QString program) : program_(std::move(program)) {}
  ~XvfbProgram() { Stop(); }
  XvfbProgram(const XvfbProgram&) = delete;
  XvfbProgram& operator=(const XvfbProgram&) = delete;

  // Starts a server and the program on it (platform xcb, no arguments).
  // Empty on success, else what failed.
  QString Start();
  bool Running();
  // How the program ended, once it has: its status and what it wrote.
  QString Ending();
  // Ends the program; kills xvfb-run's whole process group if it lingers.
  void Stop();

  // Waits for a viewable top-level window of the program, found by its
  // window class (the executable's name) and at least 100 pixels each way.
  // Given a place, it also waits for the window to stand there, and returns
  // the window where it last stood when it never does. seen receives the last
  // window tree, or how the program ended.
  std::optional<ShownWindow> FindWindow(int timeout_ms, QString* seen,
                                        std::optional<QPoint> place = std::nullopt);
  // The window's _NET_WM_NAME, as its bytes whatever the tools' locale.
  QByteArray WindowName(const QString& id, QString* raw) const;
  // The whole screen; null on failure, with error telling why.
  QImage Screenshot(QString* error) const;
  // Moves the pointer to a screen position / presses and releases the left
  // button. Empty on success, else the tool's words.
  QString MoveMouse(QPoint screen) const;
  QString Click() const;

 private:
  ProgramRun Tool(const QString& tool, const QStringList& arguments) const;

  QString program_;
  QProcess xvfb_run_;
  QString display_;
  QString xauthority_;
  pid_t program_pid_ = 0;
};

}  // namespace quillane::road
