// The application object of our programs: the window font, the screen depth
// handed to the pictures, the title, the message loop and the default error
// report. Every exception that leaves an event handler ends here, is shown
// in a message box, and the program goes on.
#pragma once

#include <QApplication>
#include <QString>

#include <functional>

namespace quillane::toolkit {

// The family every window and control asks for; a font substitution maps it
// to installed metric-compatible fonts.
inline constexpr char kWindowFontFamily[] = "ＭＳ Ｐゴシック";
inline constexpr int kWindowFontPixels = 12;

// The text an error report shows: message, with "." added when its last
// character sorts after "." (an empty message stays empty).
QString ErrorReportText(const QString& message);

// Takes each error report in place of the message box: caption is the
// application's title, text is already the ErrorReportText.
using ErrorSink = std::function<void(const QString& caption, const QString& text)>;

class Application : public QApplication {
  Q_OBJECT

 public:
  // Installs the window font and its substitutions, reads the screen's colour
  // depth once and hands it to Picture::SetPaletteDisplay. The title starts
  // as the executable's base name. argc must outlive the application.
  Application(int& argc, char** argv);
  ~Application() override;

  // The running application; null before one is made.
  static Application* Instance();

  // The caption of every error report.
  void SetTitle(const QString& title) { title_ = title; }
  const QString& Title() const { return title_; }

  // The colour depth the screen had at start-up (bits per pixel).
  int ScreenDepth() const { return screen_depth_; }

  // Runs the message loop until the last window closes; returns exec()'s
  // code. After RequestQuit it returns at once, before any event is handled.
  int Run();
  // Asks the message loop to end: at once when it runs, else at its start.
  void RequestQuit();

  // Shows the report for message: a critical box with one OK button, the
  // title as caption, or a call of the sink when one is set. Inside a paint
  // event the box is shown once the paint is done; the sink is called at once.
  void ReportError(const QString& message);
  // Replaces the message box by sink; an empty sink brings the box back.
  void SetErrorSink(ErrorSink sink) { sink_ = std::move(sink); }

  // Delivers the event and reports whatever it throws instead of letting it
  // unwind through the event loop; the event then counts as not handled.
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  QString title_;
  int screen_depth_ = 0;
  int paint_depth_ = 0;
  bool quit_requested_ = false;
  ErrorSink sink_;
};

// Reports the exception being handled (call only inside a catch block):
// its what() for std::exception, a generic text for anything else.
void ReportCurrentException();

// Runs fn and reports anything it throws. True when fn returned normally.
// Every handler the controls call runs through this.
bool Guarded(const std::function<void()>& fn);

}  // namespace quillane::toolkit
