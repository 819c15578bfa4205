/*
 * Tests the toolkit's controls and timer through Qt's test events. Edit must call its change
 * handler only on a real change, even when the handler rewrites the text. SpinButton must step by
 * one, wrapping or stopping at its range, from arrows, held arrows and keys, and call its handler
 * after each step but never for positions the program sets. Panel must skip repaints for an
 * unchanged caption, stack aligned panels from their edge and draw its bevels. SetCursor must
 * change nothing when the widget already has that cursor, and Timer must stop at interval 0,
 * restart on every SetInterval and tick on after a failing handler.
 */
#include "toolkit/controls.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <QToolButton>

#include "report_collector.h"
#include "toolkit/timer.h"

namespace quillane::toolkit {
namespace {

TEST(Edit, ChangeRunsOnlyWhenTheTextReallyChanges) {
  QWidget window;
  Edit edit(&window, QRect(16, 8, 121, 20), QStringLiteral("0"));
  std::vector<QString> seen;
  edit.SetOnChange([&] { seen.push_back(edit.Text()); });
  window.show();

  // The edit starts with "0", so setting "0" is no change, and the second "12" is none either.
  edit.SetText(QStringLiteral("0"));
  EXPECT_TRUE(seen.empty()) << "the same text is no change";
  edit.SetText(QStringLiteral("12"));
  edit.SetText(QStringLiteral("12"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], QStringLiteral("12"));

  edit.setFocus();
  // end(false) puts the cursor after the last digit without selecting, so Backspace turns "12"
  // into "1" and typing 5 makes "15"; each of these is a change.
  edit.end(false);
  QTest::keyClick(&edit, Qt::Key_Backspace);  // the user deletes a digit
  QTest::keyClicks(&edit, QStringLiteral("5"));
  EXPECT_EQ(seen, (std::vector<QString>{"12", "1", "15"}));
}

// The slot and link number boxes rewrite their own text from inside their
// change handler: the nested run must happen once and then stop.
TEST(Edit, AHandlerRewritingItsOwnTextRunsOnceMoreNestedAndStops) {
  QWidget window;
  Edit edit(&window, QRect(0, 0, 121, 20), QStringLiteral("0"));
  int runs = 0;
  edit.SetOnChange([&] {
    ++runs;
    // A failed ASSERT returns from this lambda, which ends the nesting should the handler keep
    // finding a change.
    ASSERT_LT(runs, 10);
    edit.SetText(QString::number(edit.Text().toInt()));  // "007" -> "7"
  });
  window.show();

  edit.SetText(QStringLiteral("007"));
  // SetText("007") runs the handler once, and its SetText("7") runs it once nested. That second
  // run sets "7" again, which is no change, so the count stops at 2.
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(edit.Text(), QStringLiteral("7"));

  runs = 0;
  edit.setFocus();
  edit.selectAll();
  QTest::keyClicks(&edit, QStringLiteral("0"));  // typed over: "0" is a change
  QTest::keyClicks(&edit, QStringLiteral("9"));  // "09" becomes "9"
  // Typing "0" over the selected "7" runs once, and its rewrite to "0" is no change. "09" then
  // runs once, and its rewrite to "9" runs once more: 3 runs in all.
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(edit.Text(), QStringLiteral("9"));
}

TEST(Edit, InputMethodCanBeSwitchedOff) {
  QWidget window;
  Edit edit(&window, QRect(0, 0, 121, 20));
  EXPECT_TRUE(edit.testAttribute(Qt::WA_InputMethodEnabled));
  edit.DisableInputMethod();
  EXPECT_FALSE(edit.testAttribute(Qt::WA_InputMethodEnabled));
}

// A step case: wrap is set before the step, from is the starting position, and to is the position
// expected after one step in direction.
struct StepCase {
  const char* name;
  bool wrap;
  int from;
  SpinButton::Direction direction;
  int to;
};

TEST(SpinButton, StepsByOneAndWrapsOrStopsAtTheLimits) {
  using D = SpinButton::Direction;
  const StepCase cases[] = {
      {"up", true, 7, D::kUp, 8},
      {"down", true, 7, D::kDown, 6},
      {"up from the maximum wraps", true, 255, D::kUp, 0},
      {"down from the minimum wraps", true, 0, D::kDown, 255},
      {"up stops without wrap", false, 255, D::kUp, 255},
      {"down stops without wrap", false, 0, D::kDown, 0},
  };
  for (const StepCase& c : cases) {
    // Each case gets a fresh button over 0 to 255, so no position carries over between cases.
    SpinButton spin(nullptr, 0, 0);
    spin.SetRange(0, 255);
    spin.SetWrap(c.wrap);
    spin.SetPosition(c.from);
    std::vector<D> clicks;
    spin.SetOnClick([&](D d) { clicks.push_back(d); });
    spin.Step(c.direction);
    EXPECT_EQ(spin.Position(), c.to) << c.name;
    // The handler gets the direction even where the step stops at a limit and the position stays
    // put.
    EXPECT_EQ(clicks, std::vector<D>{c.direction}) << c.name;
  }
}

TEST(SpinButton, ArrowsClickWithTheirDirectionButAPositionFromTheProgramDoesNot) {
  QWidget window;
  SpinButton spin(&window, 144, 8);
  spin.SetRange(0, 255);
  spin.SetWrap(true);
  std::vector<std::pair<SpinButton::Direction, int>> clicks;
  // The handler records the position as it stands when called, which is after the step.
  spin.SetOnClick([&](SpinButton::Direction d) { clicks.push_back({d, spin.Position()}); });
  window.show();

  EXPECT_EQ(spin.size(), QSize(15, 22));
  EXPECT_EQ(spin.focusPolicy(), Qt::NoFocus);
  spin.SetPosition(255);
  spin.SetPosition(300);  // out of range: held at the maximum
  EXPECT_TRUE(clicks.empty());
  EXPECT_EQ(spin.Position(), 255);

  QTest::mouseClick(spin.UpArrow(), Qt::LeftButton);
  QTest::mouseClick(spin.DownArrow(), Qt::LeftButton);
  using D = SpinButton::Direction;
  // With wrap on, up from 255 gives 0 and down from 0 gives 255 again, each seen after its step.
  EXPECT_EQ(clicks, (std::vector<std::pair<D, int>>{{D::kUp, 0}, {D::kDown, 255}}));
}

TEST(SpinButton, AsATabStopItTakesTheFocusByTabAndStepsByTheArrowKeys) {
  QWidget window;
  auto* before = new QLineEdit(&window);
  SpinButton spin(&window, 144, 8);
  auto* after = new QLineEdit(&window);
  spin.SetRange(0, 255);
  spin.SetWrap(true);
  std::vector<SpinButton::Direction> clicks;
  spin.SetOnClick([&](SpinButton::Direction d) { clicks.push_back(d); });
  spin.SetTabStop(true);
  window.show();
  window.activateWindow();
  // The window must be active before setFocus and the Tab presses take effect.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  before->setFocus();

  QTest::keyClick(before, Qt::Key_Tab);
  ASSERT_TRUE(spin.hasFocus());
  QTest::keyClick(&spin, Qt::Key_Down);
  EXPECT_EQ(spin.Position(), 255) << "down from the minimum wraps";
  QTest::keyClick(&spin, Qt::Key_Up);
  QTest::keyClick(&spin, Qt::Key_Up, Qt::KeypadModifier);
  // Down from 0 wraps to 255 and Up wraps back to 0; the keypad's Up counts as an arrow too,
  // giving 1.
  EXPECT_EQ(spin.Position(), 1);
  QTest::keyClick(&spin, Qt::Key_Up, Qt::ShiftModifier);  // not an arrow press
  using D = SpinButton::Direction;
  // Shift+Up added no click, so there are three.
  EXPECT_EQ(clicks, (std::vector<D>{D::kDown, D::kUp, D::kUp}));
  QTest::keyClick(&spin, Qt::Key_Tab);
  EXPECT_TRUE(after->hasFocus());

  // Off the tab chain, Tab from before skips the button and lands on after.
  spin.SetTabStop(false);
  before->setFocus();
  QTest::keyClick(before, Qt::Key_Tab);
  EXPECT_TRUE(after->hasFocus()) << "no longer a tab stop";
  QTest::mouseClick(spin.UpArrow(), Qt::LeftButton);
  EXPECT_FALSE(spin.hasFocus()) << "a click on an arrow takes no focus";
}

TEST(SpinButton, HoldingAnArrowRepeats) {
  QWidget window;
  SpinButton spin(&window, 0, 0);
  spin.SetRange(0, 255);
  int clicks = 0;
  spin.SetOnClick([&](SpinButton::Direction) { ++clicks; });
  window.show();

  QTest::mousePress(spin.UpArrow(), Qt::LeftButton);
  // Waits for the repeats rather than for their time: a busy machine may be late.
  EXPECT_TRUE(QTest::qWaitFor([&] { return clicks >= 3; }, 5000)) << clicks << " clicks";
  QTest::mouseRelease(spin.UpArrow(), Qt::LeftButton);

  // Each repeat steps once from 0 and calls once, so the position equals the number of clicks.
  EXPECT_EQ(spin.Position(), clicks);
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    // Adds 1 for each paint event, and returning false lets the widget still paint.
    paints += event->type() == QEvent::Paint;
    return false;
  }
};

TEST(Panel, SettingTheCaptionItHasRepaintsNothing) {
  QWidget window;
  window.resize(640, 500);
  Panel status(&window, QRect(0, 480, 640, 20), Panel::Bevel::kLowered, Panel::Bevel::kLowered,
               Panel::Align::kBottom, QStringLiteral("Quillane Version 0.02"));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The first paints are done before counter is installed, so it sees only what SetCaption causes.
  QCoreApplication::processEvents();
  PaintCounter counter;
  status.installEventFilter(&counter);

  status.SetCaption(QStringLiteral("Quillane Version 0.02"));
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.paints, 0);

  status.SetCaption(QString::fromUtf8("タイトルページ"));
  // A changed caption must paint within a second.
  EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 1000));
  EXPECT_EQ(status.Caption(), QString::fromUtf8("タイトルページ"));
}

TEST(Panel, AlignedPanelsStackFromTheirEdgeAndSpanTheWidth) {
  QWidget window;
  window.resize(640, 500);
  Panel top1(&window, QRect(5, 5, 10, 153), Panel::Bevel::kLowered, Panel::Bevel::kRaised,
             Panel::Align::kTop);
  Panel top2(&window, QRect(5, 5, 10, 128), Panel::Bevel::kRaised, Panel::Bevel::kLowered,
             Panel::Align::kTop);
  Panel bottom(&window, QRect(0, 0, 10, 20), Panel::Bevel::kLowered, Panel::Bevel::kLowered,
               Panel::Align::kBottom);
  // Aligned to the top, the given x, y and width give way: the panels stack from y 0 by their
  // heights (153, then 128) and span the 640-pixel width. The bottom panel sits at 500 - 20 = 480.
  EXPECT_EQ(top1.geometry(), QRect(0, 0, 640, 153));
  EXPECT_EQ(top2.geometry(), QRect(0, 153, 640, 128));
  EXPECT_EQ(bottom.geometry(), QRect(0, 480, 640, 20));

  window.resize(600, 400);
  window.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(top2.geometry(), QRect(0, 153, 600, 128));
  // After the resize to 600 by 400, the bottom panel follows to 400 - 20 = 380.
  EXPECT_EQ(bottom.geometry(), QRect(0, 380, 600, 20));
  // The client rectangle is inset by 2 pixels on each side: 600 - 4 = 596 wide and 20 - 4 = 16
  // high.
  EXPECT_EQ(bottom.ClientRect(), QRect(2, 2, 596, 16));
}

TEST(Panel, DrawsBevelsAndItsCaptionCentred) {
  QWidget window;
  Panel raised(&window, QRect(0, 0, 60, 20), Panel::Bevel::kRaised, Panel::Bevel::kRaised,
               Panel::Align::kNone, QStringLiteral("I"));
  const QImage image = raised.grab().toImage();
  const QRgb light = raised.palette().color(QPalette::Light).rgb();
  const QRgb dark = raised.palette().color(QPalette::Dark).rgb();
  // Both bevels are raised, so the outer ring at 0 and the inner ring at 1 are light at the top
  // left and dark at the bottom right.
  EXPECT_EQ(image.pixel(0, 0), light);
  EXPECT_EQ(image.pixel(1, 1), light);
  EXPECT_EQ(image.pixel(59, 19), dark);
  EXPECT_EQ(image.pixel(58, 18), dark);
  // The caption's ink lies around the middle column, none near the sides.
  auto inked = [&](int x) {
    for (int y = 2; y < 18; ++y)
      if (image.pixel(x, y) != raised.palette().color(QPalette::Window).rgb()) return true;
    return false;
  };
  bool middle = false;
  // Columns 26 to 34 lie around the middle (30) of the 60-pixel panel, while columns 5 and 54 lie
  // near its sides.
  for (int x = 26; x <= 34; ++x) middle |= inked(x);
  EXPECT_TRUE(middle);
  EXPECT_FALSE(inked(5));
  EXPECT_FALSE(inked(54));
}

TEST(Cursor, SettingTheCursorItAlreadyHasChangesNothing) {
  QWidget window;
  window.show();
  int changes = 0;
  // Counts the window's CursorChange events through changes and lets each event pass on.
  class : public QObject {
   public:
    int* changes;
    bool eventFilter(QObject*, QEvent* e) override {
      *changes += e->type() == QEvent::CursorChange;
      return false;
    }
  } filter;
  filter.changes = &changes;
  window.installEventFilter(&filter);

  SetCursor(&window, crDefault);
  // The window already has the default cursor, so setting it sends no change.
  EXPECT_EQ(changes, 0);
  SetCursor(&window, crHandPoint);
  const int after_hand = changes;
  EXPECT_GT(after_hand, 0);
  SetCursor(&window, crHandPoint);
  EXPECT_EQ(changes, after_hand);
  EXPECT_EQ(CursorOf(&window), crHandPoint);
  // crHandPoint is shown as Qt's pointing hand.
  EXPECT_EQ(window.cursor().shape(), Qt::PointingHandCursor);
  SetCursor(&window, crDefault);
  EXPECT_GT(changes, after_hand);
  EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
}

TEST(Timer, IntervalZeroStopsItAndAPeriodStartsIt) {
  Timer timer(nullptr);
  int ticks = 0;
  timer.SetOnTimer([&] { ++ticks; });
  // Made without a period, the timer is not active.
  EXPECT_FALSE(timer.IsActive()) << "a timer of interval 0 does not tick";

  timer.SetInterval(20);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 2000));
  timer.SetInterval(0);
  EXPECT_FALSE(timer.IsActive());
  const int stopped_at = ticks;
  // 80 ms is four periods of 20 ms, and none of them may tick once the timer is stopped.
  QTest::qWait(80);
  EXPECT_EQ(ticks, stopped_at);
  EXPECT_EQ(timer.Interval(), 0);
}

TEST(Timer, SettingAPeriodAgainStartsAFreshPeriod) {
  Timer timer(nullptr, 300);
  QElapsedTimer since_restart;
  qint64 first_tick_ms = -1;
  timer.SetOnTimer([&] {
    if (first_tick_ms < 0) first_tick_ms = since_restart.elapsed();
  });
  QTest::qWait(200);
  since_restart.start();
  // Setting the same period as before still restarts the count from here.
  timer.SetInterval(300);

  // The first tick must come at least 250 ms after the restart, 50 ms short of the 300 ms period.
  ASSERT_TRUE(QTest::qWaitFor([&] { return first_tick_ms >= 0; }, 3000));
  // Had the old period run on, the tick would have come about 100 ms in.
  EXPECT_GE(first_tick_ms, 250);
}

TEST(Timer, AFailingHandlerIsReportedAndTheTimerTicksOn) {
  ReportCollector collector;
  Timer timer(nullptr, 10);
  int ticks = 0;
  timer.SetOnTimer([&] {
    ++ticks;
    throw std::runtime_error("tick");
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 2000));
  timer.SetInterval(0);
  // Each tick threw once and must have given exactly one report, and the timer went on ticking
  // after each.
  EXPECT_EQ(collector.reports.size(), static_cast<size_t>(ticks));
}

}  // namespace
}  // namespace quillane::toolkit
