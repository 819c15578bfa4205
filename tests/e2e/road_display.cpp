/*
 * Runs helper programs to their end under a time limit and gathers their exit state and output
 * into ProgramRun, and hosts one program on a private X server through xvfb-run. Start learns the
 * server's display, its X authority file and the program's process number from a shell prelude.
 * Every later query through xwininfo, xprop, import or xdotool goes through Tool, which points
 * those tools at that display. Start has to succeed before FindWindow, WindowName or Screenshot
 * can see anything, and Stop, also run by the destructor, ends the program and then xvfb-run's
 * group if it stays.
 */
#include "tests/e2e/road_display.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <signal.h>
#include <unistd.h>

namespace quillane::road {
namespace {

// Bounds each X tool run made through Tool and xvfb-run's own start.
constexpr int kToolTimeoutMs = 5000;
// How long Start waits for the prelude's three lines, which only come once the server is up.
constexpr int kStartTimeoutMs = 15000;
// How long Stop lets xvfb-run end after the program got SIGTERM before the whole group is killed.
constexpr int kStopTimeoutMs = 5000;

}  // namespace

// The status line is followed by the raw standard output and then standard error, e.g. "exit
// status 1\n" plus whatever the program wrote.
QString ProgramRun::Describe() const {
  return QString("%1 %2\n%3%4")
      .arg(ended ? "exit status" : "did not end normally, status")
      .arg(exit_code)
      .arg(QString::fromUtf8(out), QString::fromUtf8(err));
}

ProgramRun RunProgram(const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& environment, int timeout_ms) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  ProgramRun run;
  // A program that never starts leaves ended false and exit_code -1, so Succeeded is false and err
  // carries Qt's reason.
  if (!process.waitForStarted(timeout_ms)) {
    run.err = (program + " did not start: " + process.errorString()).toUtf8();
    return run;
  }
  // The limit applies again to the finish, so one run can take up to twice timeout_ms.
  if (process.waitForFinished(timeout_ms)) {
    // A crash counts as not ended, though its exit code is still recorded.
    run.ended = process.exitStatus() == QProcess::NormalExit;
    run.exit_code = process.exitCode();
  } else {
    // A program past its limit is killed and given one more second to be reaped; what it wrote so
    // far is still collected below.
    process.kill();
    process.waitForFinished(1000);
    run.err = (program + " did not end in time\n").toUtf8();
  }
  run.out += process.readAllStandardOutput();
  // Appended so that a start or timeout message already in err stays ahead of what the program
  // wrote.
  run.err += process.readAllStandardError();
  return run;
}

QString XvfbProgram::Start() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Forces the X platform for the shown program even when the test's own environment chose
  // offscreen.
  environment.insert("QT_QPA_PLATFORM", "xcb");
  xvfb_run_.setProcessEnvironment(environment);
  // A group of its own, so that a server left behind can be ended with it.
  xvfb_run_.setChildProcessModifier([] { setpgid(0, 0); });
  // The shell tells where the server is and which process the program will
  // be, then turns into the program.
  xvfb_run_.start("xvfb-run", {"-a", "-s", "-screen 0 1024x768x24", "sh", "-c",
                               "printf '%s\\n%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" \"$$\"; "
                               "exec \"$0\"",
                               program_});
  // Returning here leaves display_, xauthority_ and the process number unset.
  if (!xvfb_run_.waitForStarted(kToolTimeoutMs)) return "xvfb-run did not start";
  QStringList lines;
  QElapsedTimer clock;
  clock.start();
  // Buffered whole lines are taken first; otherwise it waits up to 100 ms for more output, and
  // gives up early once xvfb-run has ended with nothing left to read.
  while (lines.size() < 3 && clock.elapsed() < kStartTimeoutMs) {
    if (xvfb_run_.canReadLine()) {
      lines << QString::fromLocal8Bit(xvfb_run_.readLine()).trimmed();
    } else if (!xvfb_run_.waitForReadyRead(100) && xvfb_run_.state() == QProcess::NotRunning) {
      break;
    }
  }
  // Fewer than three lines means the prelude never finished; Ending adds xvfb-run's status and
  // error output.
  if (lines.size() < 3) return "the program was not started: " + Ending();
  display_ = lines[0];
  xauthority_ = lines[1];
  // A line that is not a number gives 0, which Stop treats as no process to signal.
  program_pid_ = lines[2].toInt();
  return QString();
}

// The short wait also lets QProcess notice an exit that already happened, so an ended program
// reads as not running.
bool XvfbProgram::Running() {
  return xvfb_run_.state() == QProcess::Running && !xvfb_run_.waitForFinished(50);
}

QString XvfbProgram::Ending() {
  return QString("status %1: %2")
      .arg(xvfb_run_.exitCode())
      .arg(QString::fromLocal8Bit(xvfb_run_.readAllStandardError()));
}

void XvfbProgram::Stop() {
  // Also returns at once when Start never got xvfb-run going.
  if (xvfb_run_.state() == QProcess::NotRunning) return;
  // While xvfb-run waits on it, the program's process number is not reused.
  if (program_pid_ > 0) ::kill(program_pid_, SIGTERM);
  // If xvfb-run does not follow the program out, the negated id signals the group made at start,
  // which takes Xvfb down too.
  if (!xvfb_run_.waitForFinished(kStopTimeoutMs)) {
    ::kill(-static_cast<pid_t>(xvfb_run_.processId()), SIGKILL);
    xvfb_run_.waitForFinished(1000);
  }
}

ProgramRun XvfbProgram::Tool(const QString& tool, const QStringList& arguments) const {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", display_);
  environment.insert("XAUTHORITY", xauthority_);
  return RunProgram(tool, arguments, environment, kToolTimeoutMs);
}

// The pattern captures the window id, its width and height, and the line's last +x+y pair as the
// origin; the example line gives id 0x200006, size 640x500 and origin (192, 107). The class is
// escaped so dots in the program's name match literally.
std::optional<ShownWindow> XvfbProgram::FindWindow(int timeout_ms, QString* seen,
                                                   std::optional<QPoint> place) {
  // 0x200006 "caption": ("name" "name")  640x500+192+107  +192+107
  const QRegularExpression line(
      QString(R"(^\s*(0x[0-9a-fA-F]+) .*\("%1" "[^"]*"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)")
          .arg(QRegularExpression::escape(QFileInfo(program_).fileName())),
      QRegularExpression::MultilineOption);
  std::optional<ShownWindow> found;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeout_ms) {
    // Checked on every pass so an ended viewer is reported at once instead of after the whole
    // timeout.
    if (!Running()) {
      *seen = "the program ended with " + Ending();
      return std::nullopt;
    }
    const ProgramRun tree = Tool("xwininfo", {"-root", "-tree"});
    *seen = QString::fromUtf8(tree.out + tree.err);
    for (auto it = line.globalMatch(*seen); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      const QSize size(m.captured(2).toInt(), m.captured(3).toInt());
      if (size.width() < 100 || size.height() < 100) continue;  // Qt's helper windows
      // Costs one more xwininfo run per candidate; a window that is mapped but not viewable is
      // skipped.
      if (!Tool("xwininfo", {"-id", m.captured(1)}).out.contains("IsViewable")) continue;
      found = ShownWindow{m.captured(1), {m.captured(4).toInt(), m.captured(5).toInt()}, size};
      // Without a place the first qualifying window wins; with one, found keeps the last mismatch
      // so the caller can see where the window stood.
      if (!place || found->origin == *place) return found;
    }
    QThread::msleep(100);
  }
  return found;
}

// Parsing starts at the first '=' so only the value's bytes are read: "0x41, 0x42" yields "AB". A
// failed run or output without '=' gives an empty array, while raw keeps all that xprop printed.
QByteArray XvfbProgram::WindowName(const QString& id, QString* raw) const {
  // Printed as hexadecimal bytes: _NET_WM_NAME(UTF8_STRING) = 0xe3, 0x83, ...
  const ProgramRun run =
      Tool("xprop", {"-id", id, "-f", "_NET_WM_NAME", "8x", " = $0+\n", "_NET_WM_NAME"});
  *raw = QString::fromUtf8(run.out + run.err);
  QByteArray bytes;
  const qsizetype equals = raw->indexOf('=');
  if (!run.Succeeded() || equals < 0) return bytes;
  static const QRegularExpression hex("0x([0-9a-fA-F]{1,2})");
  for (auto it = hex.globalMatch(*raw, equals); it.hasNext();)
    bytes.append(static_cast<char>(it.next().captured(1).toInt(nullptr, 16)));
  return bytes;
}

QImage XvfbProgram::Screenshot(QString* error) const {
  // ImageMagick's import writes the root window as PNG to standard output, decoded here from
  // memory.
  const ProgramRun shot = Tool("import", {"-window", "root", "png:-"});
  const QImage screen = QImage::fromData(shot.out, "PNG");
  // error is written only on failure.
  if (screen.isNull()) {
    *error = QString("no screenshot (import status %1): %2")
                 .arg(shot.exit_code)
                 .arg(QString::fromUtf8(shot.err));
  }
  return screen;
}

// Takes absolute screen coordinates, so callers add the window's origin.
QString XvfbProgram::MoveMouse(QPoint screen) const {
  const ProgramRun run =
      Tool("xdotool", {"mousemove", QString::number(screen.x()), QString::number(screen.y())});
  return run.Succeeded() ? QString() : "xdotool mousemove: " + run.Describe();
}

QString XvfbProgram::Click() const {
  // Presses button 1 wherever the pointer is, so MoveMouse has to come first.
  const ProgramRun run = Tool("xdotool", {"click", "1"});
  return run.Succeeded() ? QString() : "xdotool click: " + run.Describe();
}

}  // namespace quillane::road
