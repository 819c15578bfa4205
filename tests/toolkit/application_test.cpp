/*
 * Tests the application's error reporting and its start-up settings. ErrorReportText is checked
 * against a table of messages. The other error tests make something throw and then read back the
 * reports or the box they produce: a click handler, a window's mouse or paint handler, a plain
 * object's event, or a Guarded call. Without a collector, a critical box opens instead, and a
 * failing paint must open its box only after the paint returns. Run must return at once when a
 * quit was requested before it, and the window font must resolve to an installed family.
 */
#include "toolkit/application.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "formats/errors.h"
#include "report_collector.h"
#include "toolkit/controls.h"
#include "toolkit/form.h"

namespace quillane::toolkit {
namespace {

// One row of the table: name labels a failure, message goes in, and shown is the text expected
// out.
struct DotCase {
  const char* name;
  const char* message;
  const char* shown;
};

// A dot follows only a last character above '.' (U+002E). So '/' (U+002F) gets one, while '-'
// (U+002D), '!', the quote and the space get none, and an ending '.' is not doubled. The
// full-width stop U+FF0E is not '.' and gets one; an empty message stays empty.
TEST(ErrorReportText, AddsADotOnlyAfterCharactersThatSortAfterIt) {
  const DotCase cases[] = {
      {"letter", "abc", "abc."},
      {"digit", "JPEG エラー #42", "JPEG エラー #42."},
      {"japanese", "ファイル a.pag は開けません", "ファイル a.pag は開けません."},
      {"slash sorts after the dot", "a/", "a/."},
      {"dot itself", "done.", "done."},
      {"hyphen sorts before", "a-", "a-"},
      {"bang sorts before", "wow!", "wow!"},
      {"closing quote", "'x'", "'x'"},
      {"space", "trailing ", "trailing "},
      {"full-width full stop", "戻ります．", "戻ります．."},
      {"character outside the basic plane", "絵😀", "絵😀."},
      {"empty", "", ""},
  };
  for (const DotCase& c : cases)
    EXPECT_EQ(ErrorReportText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.name;
}

TEST(ErrorReport, AnExceptionInAClickHandlerIsReportedAndTheProgramGoesOn) {
  ReportCollector collector;
  QWidget window;
  Button button(&window, QRect(0, 0, 75, 25), QStringLiteral("go"));
  int clicks = 0;
  // Each click throws, and clicks reaching 2 shows that the second click was still delivered after
  // the first had failed.
  button.SetOnClick([&] {
    ++clicks;
    throw FileOpenError("a.pag");
  });
  window.show();

  QTest::mouseClick(&button, Qt::LeftButton);
  QTest::mouseClick(&button, Qt::LeftButton);

  EXPECT_EQ(clicks, 2);
  ASSERT_EQ(collector.reports.size(), 2u);
  EXPECT_EQ(collector.reports[0].caption, QStringLiteral("toolkit_tests"));
  // The report's text passes through ErrorReportText, hence the dot after the exception's own
  // text.
  EXPECT_EQ(collector.reports[0].text, QString::fromUtf8("ファイル a.pag は開けません."));
}

// A window whose mouse handler fails, as a viewer's handlers can.
class FailingForm : public Form {
 public:
  FailingForm() : Form(100, 50, QStringLiteral("f")) {}
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override {
    ++presses;
    throw JpegError(7);
  }
};

TEST(ErrorReport, AnExceptionInAWindowsEventHandlerIsReported) {
  ReportCollector collector;
  FailingForm form;
  form.show();

  QTest::mouseClick(&form, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseClick(&form, Qt::LeftButton, {}, QPoint(20, 10));

  // Both presses reach the handler, and each failure gives a report of its own.
  EXPECT_EQ(form.presses, 2);
  ASSERT_EQ(collector.reports.size(), 2u);
  EXPECT_EQ(collector.reports[1].text, QString::fromUtf8("JPEG エラー #7."));
}

// Any object's event: the application's notify is the last catch.
class FailingObject : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw ReadError();
    return QObject::event(e);
  }
};

TEST(ErrorReport, NotifyCatchesWhatAnyObjectThrows) {
  ReportCollector collector;
  FailingObject object;
  QEvent event(QEvent::User);

  // notify catches the throw and reports it, and the event counts as unhandled, so sendEvent
  // returns false rather than throwing out of the test.
  EXPECT_FALSE(QCoreApplication::sendEvent(&object, &event));

  ASSERT_EQ(collector.reports.size(), 1u);
  EXPECT_EQ(collector.reports[0].text, QString::fromUtf8("ストリームからの読み込みエラー."));
}

TEST(ErrorReport, GuardedTellsWhetherTheHandlerReturned) {
  ReportCollector collector;
  EXPECT_TRUE(Guarded([] {}));
  // Anything thrown, even an int, is caught and reported with some text.
  EXPECT_FALSE(Guarded([] { throw 42; }));
  ASSERT_EQ(collector.reports.size(), 1u);
  EXPECT_FALSE(collector.reports[0].text.isEmpty());
}

TEST(ErrorReport, WithoutASinkTheReportIsACriticalBoxWithOneOkButton) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString caption, text;
  int buttons = -1;
  bool was_ok = false;
  // ReportError blocks in the box's own loop, so this zero-delay timer runs while the box is open:
  // it reads the box and clicks its only button to close it. With no box open, the values stay as
  // set above and the expectations fail.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    icon = box->icon();
    caption = box->windowTitle();
    text = box->text();
    buttons = static_cast<int>(box->buttons().size());
    was_ok = box->standardButton(box->buttons().value(0)) == QMessageBox::Ok;
    box->buttons().value(0)->click();
  });

  Application::Instance()->ReportError(QString::fromUtf8("ストリームへの書き込みエラー"));

  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(caption, QStringLiteral("toolkit_tests"));
  EXPECT_EQ(text, QString::fromUtf8("ストリームへの書き込みエラー."));
  EXPECT_EQ(buttons, 1);
  EXPECT_TRUE(was_ok);
}

// A window whose paint fails, as a picture that does not decode does.
class FailingPaintForm : public Form {
 public:
  FailingPaintForm() : Form(100, 50, QStringLiteral("p")) {}
  bool in_paint = false;  // while the paint event is being delivered

 protected:
  bool event(QEvent* e) override {
    const bool paint = e->type() == QEvent::Paint;
    // The flag is set on a paint's way in and cleared on its way out, and any other event leaves
    // it as it is.
    in_paint |= paint;
    const bool handled = Form::event(e);
    in_paint &= !paint;
    return handled;
  }
  void paintEvent(QPaintEvent*) override { throw JpegError(53); }
};

TEST(ErrorReport, AFailureInAPaintIsShownOnceThePaintIsDone) {
  FailingPaintForm form;
  QString text;
  bool box_opened_inside_paint = true;
  QTimer poll;
  // The box opens at no known moment after show, so a timer polls every 5 ms and stops as soon as
  // it finds the box.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    poll.stop();
    box_opened_inside_paint = form.in_paint;
    text = box->text();
    form.hide();  // no further failing paints
    box->buttons().value(0)->click();
  });
  poll.start(5);
  form.show();

  // text becomes non-empty only once the box has been read, so this waits for that.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !text.isEmpty(); }, 3000));
  EXPECT_EQ(text, QString::fromUtf8("JPEG エラー #53."));
  EXPECT_FALSE(box_opened_inside_paint);
}

TEST(Application, RunReturnsAtOnceAfterAQuitRequestedBeforeTheLoop) {
  auto* app = Application::Instance();
  QTimer stuck;  // a loop that ran would end here, failing the test
  stuck.setSingleShot(true);
  QObject::connect(&stuck, &QTimer::timeout, app, [app] { app->exit(1); });
  stuck.start(2000);
  int events_handled = 0;
  QTimer event;
  event.setSingleShot(true);
  QObject::connect(&event, &QTimer::timeout, [&] { ++events_handled; });
  // A zero-delay event that any loop started by Run would handle; Run must return without handling
  // it.
  event.start(0);

  app->RequestQuit();
  // The quit was requested before Run, so Run returns 0 at once, not the 1 that the stuck timer
  // would give.
  EXPECT_EQ(app->Run(), 0);
  EXPECT_EQ(events_handled, 0);
}

TEST(WindowFont, IsTheDesignersFontAtTwelvePixelsResolvedToAnInstalledGothic) {
  const QFont font = QApplication::font();
  EXPECT_EQ(font.family(), QString::fromUtf8(kWindowFontFamily));
  EXPECT_EQ(font.pixelSize(), 12);
  Label label(nullptr, 0, 0, QStringLiteral("x"));
  // QFontInfo gives the family actually matched for the label, which must be IPAPGothic.
  EXPECT_EQ(QFontInfo(label.font()).family(), QStringLiteral("IPAPGothic"));
}

}  // namespace
}  // namespace quillane::toolkit
