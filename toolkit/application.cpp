/*
 * Implements the application object. The constructor registers the singleton, installs the window
 * font with its substitutes, and reads the screen depth once for Picture. notify wraps every event
 * delivery so any exception becomes a report, and it counts paint events so ReportError can defer
 * its modal box until painting ends. ReportCurrentException and Guarded send caught exceptions to
 * the same report, or to stderr when no application exists.
 */
#include "toolkit/application.h"

#include <QEvent>
#include <QFont>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <exception>

#include "formats/picture.h"

namespace quillane::toolkit {
namespace {

// Installed fonts with the metrics of the window font, best first.
const QStringList kWindowFontSubstitutes = {"IPAPGothic", "IPA Pゴシック", "IPAexGothic",
                                            "IPAGothic", "VL PGothic", "Noto Sans CJK JP"};

// Shown for an exception that carries no text of its own.
constexpr char kUnknownErrorText[] = "不明なエラー";

// Set by the constructor and cleared by the destructor only while it still points at that object.
Application* g_instance = nullptr;

void InstallWindowFont() {
  // The substitutions are registered before the font is made, so the family resolves to one of the
  // listed fonts.
  QFont::insertSubstitutions(QString::fromUtf8(kWindowFontFamily), kWindowFontSubstitutes);
  QFont font(QString::fromUtf8(kWindowFontFamily));
  font.setPixelSize(kWindowFontPixels);
  font.setStyleHint(QFont::SansSerif);
  QApplication::setFont(font);
}

int ReadScreenDepth() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen, 24 bits is assumed, which counts as a non-palette display.
  return screen ? screen->depth() : 24;
}

}  // namespace

QString ErrorReportText(const QString& message) {
  if (message.isEmpty()) return message;
  // Compare whole characters: a surrogate pair's code point is far above '.'.
  const char32_t last = message.back().isLowSurrogate() && message.size() >= 2
                            ? QChar::surrogateToUcs4(message[message.size() - 2], message.back())
                            : message.back().unicode();
  // "Disk full" ends in 'l', which sorts above '.', so it becomes "Disk full.". "Done." and
  // "Stop!" end at or below '.' and stay unchanged.
  return last > U'.' ? message + u'.' : message;
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  g_instance = this;
  title_ = applicationName();
  InstallWindowFont();
  screen_depth_ = ReadScreenDepth();
  // Eight bits or fewer counts as a palette display.
  Picture::SetPaletteDisplay(screen_depth_ <= 8);
}

Application::~Application() {
  if (g_instance == this) g_instance = nullptr;
}

Application* Application::Instance() { return g_instance; }

int Application::Run() {
  // quit() does nothing before the loop starts, so a request made earlier is kept in this flag and
  // Run returns 0 without entering the loop.
  if (quit_requested_) return 0;
  return exec();
}

void Application::RequestQuit() {
  quit_requested_ = true;
  quit();  // does nothing unless the loop runs; Run then stops first
}

void Application::ReportError(const QString& message) {
  const QString text = ErrorReportText(message);
  if (sink_) {
    sink_(title_, text);
    return;
  }
  // The lambda copies title and text, so the deferred call does not depend on this call's locals.
  auto show = [title = title_, text] {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, activeWindow());
    box.exec();
  };
  // A modal loop inside a paint would repaint recursively: show it after.
  if (paint_depth_ > 0)
    QTimer::singleShot(0, this, show);
  else
    show();
}

bool Application::notify(QObject* receiver, QEvent* event) {
  const bool paint = event->type() == QEvent::Paint;
  // A counter rather than a flag, so a paint delivered inside another paint keeps the depth above
  // zero until both end.
  paint_depth_ += paint;
  bool handled = false;
  try {
    handled = QApplication::notify(receiver, event);
  } catch (...) {
    ReportCurrentException();
  }
  // This also runs after the catch, so a throwing paint handler does not leave the depth raised.
  paint_depth_ -= paint;
  return handled;
}

void ReportCurrentException() {
  QString text;
  try {
    // Rethrowing the current exception lets its type be tested. Outside a catch block this would
    // call std::terminate.
    throw;
  } catch (const std::exception& error) {
    text = QString::fromUtf8(error.what());
  } catch (...) {
    text = QString::fromUtf8(kUnknownErrorText);
  }
  if (Application* app = Application::Instance())
    app->ReportError(text);
  else
    std::fprintf(stderr, "%s\n", ErrorReportText(text).toLocal8Bit().constData());
}

bool Guarded(const std::function<void()>& fn) {
  try {
    // An empty fn counts as success.
    if (fn) fn();
    return true;
  } catch (...) {
    ReportCurrentException();
    return false;
  }
}

}  // namespace quillane::toolkit
