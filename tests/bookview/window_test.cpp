// The viewer's window on the offscreen platform: its caption, the status
// line and cursor after ticks, clicks, a second viewer, outside targets and
// what happens once the close request has released the state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <QUrl>

#include <filesystem>
#include <fstream>

#include "bookview/link_target.h"
#include "bookview/main_window.h"
#include "formats/stream.h"
#include "tests/bookview/book_fixture.h"
#include "toolkit/application.h"
#include "toolkit/shell.h"

namespace quillane::testing {
namespace {

constexpr char kSjisTitle[] = "\x8c\xa9\x96\x7b";     // 見本
constexpr char kSjisOutside[] = "\x8a\x4f\x82\xd6";  // 外へ
const QString kStatusCaption = QStringLiteral("Quillane Version 0.02");

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("bookview_window_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    toolkit::Application::Instance()->SetErrorSink(
        [this](const QString&, const QString& text) { reports_.push_back(text); });
    toolkit::SetOpenRecorder([this](const QUrl& url) { opened_.push_back(url); });
  }
  void TearDown() override {
    toolkit::Application::Instance()->SetErrorSink({});
    toolkit::SetOpenRecorder({});
    std::filesystem::remove_all(dir_);
  }

  std::string Program() const { return (dir_ / "tale").string(); }
  std::string BookPath() const { return (dir_ / "tale.dll").string(); }

  // The sample layout: a title page with a link to page 5, one outside
  // target and the next page; page 5 has no links.
  void WriteBook(bool with_title = true) {
    BookImage image;
    if (with_title) image.title = {kSjisTitle, "unused"};
    image.link_list = {"zero", kSjisOutside};
    image.pages[0] = SimplePage({200, 0, 0}, {MakeLink(100, 100, 200, 200, 5),
                                              MakeLink(300, 100, 400, 200, -1),
                                              MakeLink(500, 100, 600, 200, kNextPageTarget)});
    image.pages[5] = SimplePage({0, 0, 200});
    WriteBookImage(image);
  }

  void WriteBookImage(const BookImage& image) {
    const std::vector<uint8_t> bytes = image.Build();
    std::ofstream(BookPath(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  static void MoveMouse(TForm1& form, QPoint at, Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent move(QEvent::MouseMove, at, form.mapToGlobal(at), Qt::NoButton, buttons,
                     Qt::NoModifier);
    QApplication::sendEvent(&form, &move);
  }

  // A mouse event for the status line, as its hold on the mouse delivers
  // it wherever the mouse is; at is in the window's pixels.
  static void SendToPanel(TForm1& form, QEvent::Type type, QPoint at, Qt::MouseButton button,
                          Qt::MouseButtons buttons) {
    const QPoint local = at - form.Panel1()->pos();
    QMouseEvent event(type, local, form.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(form.Panel1(), &event);
  }

  static Rgb ToRgb(const QColor& c) {
    return {static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
            static_cast<uint8_t>(c.blue())};
  }

  // A tick as the timer runs it: what it throws goes to the error report.
  static void TimerTick(TForm1& form) { toolkit::Guarded([&] { form.Timer1Timer(); }); }

  static toolkit::Cursor CursorOf(const TForm1& form) { return toolkit::CursorOf(&form); }

  std::filesystem::path dir_;
  std::vector<QString> reports_;
  std::vector<QUrl> opened_;
};

TEST_F(Window, StartsWithTheBooksTitleAndItsLayout) {
  WriteBook();
  TForm1 form(Program());
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("見本"));
  EXPECT_EQ(form.size(), QSize(640, 500));
  EXPECT_EQ(form.Panel1()->geometry(), QRect(0, 480, 640, 20));
  EXPECT_EQ(form.Panel1()->Caption(), kStatusCaption);
  EXPECT_EQ(form.Timer1()->Interval(), 100);
  EXPECT_TRUE(form.Timer1()->IsActive());
  EXPECT_TRUE(reports_.empty());
  EXPECT_FALSE(form.BookMissing());
}

TEST_F(Window, WithoutATitleTheCaptionStays) {
  WriteBook(/*with_title=*/false);
  TForm1 form(Program());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Quillane"));
}

TEST_F(Window, TheCaptionShowsTheTitleLineAsItStands) {
  struct Case {
    const char* name;
    std::string line;
    QString shown;
  };
  const Case cases[] = {
      {"an empty line", "", ""},
      {"brackets Qt would take for its modified mark", "Notes [*] and [*][*]",
       "Notes [*] and [*][*]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BookImage image;
    image.title = {c.line, "unused"};
    WriteBookImage(image);
    TForm1 form(Program());
    form.winId();  // the title as the desktop is handed it
    const QString handed = form.windowHandle()->title();
    QString visible = handed;
    visible.removeIf([](QChar ch) { return ch.category() == QChar::Other_Format; });
    EXPECT_EQ(visible, c.shown);
    // The desktop shows the program's name for an empty title instead.
    EXPECT_FALSE(handed.isEmpty());
  }
}

TEST_F(Window, ATickSetsTheStatusLineAndTheCursor) {
  WriteBook();
  TForm1 form(Program());
  struct Hover {
    QPoint at;
    QString status;
    toolkit::Cursor cursor;
  };
  const Hover hovers[] = {
      {{150, 150}, QString::fromUtf8("5ページに行きます．"), toolkit::crHandPoint},
      {{10, 10}, QString::fromUtf8("タイトルページ"), toolkit::crDefault},
      {{350, 150}, QString::fromUtf8("外へ"), toolkit::crHandPoint},
      {{550, 150}, QString::fromUtf8("次のページに行きます．"), toolkit::crHandPoint},
  };
  for (const Hover& h : hovers) {
    SCOPED_TRACE(h.status.toStdString());
    MoveMouse(form, h.at);
    form.Timer1Timer();
    EXPECT_EQ(form.Panel1()->Caption(), h.status);
    EXPECT_EQ(CursorOf(form), h.cursor);
  }
}

TEST_F(Window, APaintIsAWholeTickAndDrawsTheView) {
  WriteBook();
  TForm1 form(Program());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  MoveMouse(form, {150, 150});
  const QImage shot = form.grab().toImage();  // a paint, no timer involved
  EXPECT_EQ(form.Panel1()->Caption(), QString::fromUtf8("5ページに行きます．"));
  EXPECT_EQ(CursorOf(form), toolkit::crHandPoint);
  const QColor background = shot.pixelColor(20, 20);
  EXPECT_NEAR(background.red(), 200, 8);
  EXPECT_NEAR(background.blue(), 0, 8);
}

TEST_F(Window, TheStatusLineTakesItsOwnMouseEvents) {
  WriteBook();
  TForm1 form(Program());
  MoveMouse(form, {150, 150});
  form.Timer1Timer();
  MoveMouse(form, {150, 490});  // over the status line, no button held
  EXPECT_EQ(form.viewer().MouseY(), 150);
  MoveMouse(form, {150, 490}, Qt::RightButton);  // only the left button holds the mouse
  EXPECT_EQ(form.viewer().MouseY(), 150);
  // The hand is the view's: over the status line the arrow stays.
  EXPECT_EQ(CursorOf(form), toolkit::crHandPoint);
  EXPECT_EQ(form.Panel1()->cursor().shape(), Qt::ArrowCursor);

  QTest::mouseClick(form.Panel1(), Qt::LeftButton, {}, {150, 10});
  EXPECT_EQ(form.viewer().CurrentPage(), 0);  // the hovered link was not followed

  // Pressed on the status line, the left button holds the mouse there: a
  // drag onto the view is the status line's, until the button comes up.
  QTest::mousePress(form.Panel1(), Qt::LeftButton, {}, {150, 10});
  SendToPanel(form, QEvent::MouseMove, {150, 150}, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(form.viewer().MouseY(), 150);
  SendToPanel(form, QEvent::MouseMove, {450, 180}, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(form.viewer().MouseY(), 150);
  // A right press meanwhile, over the hovered link, is the status line's too.
  SendToPanel(form, QEvent::MouseButtonPress, {150, 150}, Qt::RightButton,
              Qt::LeftButton | Qt::RightButton);
  EXPECT_EQ(form.viewer().CurrentPage(), 0);
  SendToPanel(form, QEvent::MouseButtonRelease, {150, 150}, Qt::RightButton, Qt::LeftButton);
  SendToPanel(form, QEvent::MouseButtonRelease, {450, 180}, Qt::LeftButton, Qt::NoButton);
  MoveMouse(form, {450, 180});
  EXPECT_EQ(form.viewer().MouseY(), 180);

  // Pressed over the view, the left button holds the mouse for the view: it
  // is told of moves over the status line, and a right press there acts.
  form.Timer1Timer();
  ASSERT_EQ(form.viewer().HoveredLink(), -1);
  QTest::mousePress(&form, Qt::LeftButton, {}, {450, 180});
  ASSERT_EQ(form.viewer().CurrentPage(), 0);
  MoveMouse(form, {150, 490}, Qt::LeftButton);
  EXPECT_EQ(form.viewer().MouseY(), 490);
  MoveMouse(form, {150, 150}, Qt::LeftButton);
  form.Timer1Timer();
  ASSERT_EQ(form.viewer().HoveredLink(), 0);
  MoveMouse(form, {150, 490}, Qt::LeftButton);
  QMouseEvent right(QEvent::MouseButtonPress, QPointF(150, 490), form.mapToGlobal(QPointF(150, 490)),
                    Qt::RightButton, Qt::LeftButton | Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &right);
  EXPECT_EQ(form.viewer().CurrentPage(), 5);
}

TEST_F(Window, ANewStatusTextRepaintsTheStatusLineAlone) {
  WriteBook();
  TForm1 form(Program());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.Timer1()->SetInterval(0);  // only the ticks made here
  QCoreApplication::processEvents();
  MoveMouse(form, {150, 150});
  form.Timer1Timer();
  ASSERT_EQ(form.Panel1()->Caption(), QString::fromUtf8("5ページに行きます．"));
  // The mouse goes on without a tick; the status line's repaint composes
  // nothing, so the click still takes the link the tick found.
  MoveMouse(form, {10, 10});
  QTest::qWait(50);
  EXPECT_EQ(form.viewer().HoveredLink(), 0);
  QTest::mouseClick(&form, Qt::LeftButton, {}, {10, 10});
  EXPECT_EQ(form.viewer().CurrentPage(), 5);
}

TEST_F(Window, IsLaidOutAsDesigned) {
  WriteBook();
  TForm1 form(Program());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.frameGeometry().topLeft(), QPoint(192, 107));
  EXPECT_EQ(form.minimumSize(), QSize(640, 500));
  EXPECT_EQ(form.maximumSize(), QSize(640, 500));
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_EQ(form.Panel1()->font().family(), QString::fromUtf8("ＭＳ Ｐゴシック"));
  EXPECT_EQ(form.Panel1()->font().pixelSize(), 12);
  // Both bevels of the status line are lowered: dark above, light below,
  // and its face between them.
  const QImage shot = form.grab().toImage();
  const QPalette& palette = form.Panel1()->palette();
  for (int y : {480, 481}) EXPECT_EQ(shot.pixel(5, y), palette.color(QPalette::Dark).rgb()) << y;
  for (int y : {498, 499}) EXPECT_EQ(shot.pixel(5, y), palette.color(QPalette::Light).rgb()) << y;
  EXPECT_EQ(shot.pixel(5, 490), palette.color(QPalette::Window).rgb());
}

TEST_F(Window, APictureThatFailsToDecodeEndsItsTickUnseen) {
  // Links 0 and 1 share a rectangle; link 0's picture does not decode.
  // Link 2 lies apart, with a picture that does.
  Page page;
  page.Background.Assign(Solid(64, 48, {128, 128, 128}));
  page.Slots[0].Assign(Solid(8, 8, {250, 0, 0}));
  page.Slots[1].Assign(Solid(8, 8, {0, 0, 250}));
  page.Links[0] = MakeLink(0, 0, 100, 100, 5, 0);
  page.Links[1] = MakeLink(0, 0, 100, 100, 7, 1);
  page.Links[2] = MakeLink(300, 300, 400, 400, -259, 1);
  BookImage image;
  image.pages[0] = WithUndecodableSlot(PageBytes(page), 0);
  WriteBookImage(image);
  TForm1 form(Program());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.Timer1()->SetInterval(0);  // only the ticks made here
  QCoreApplication::processEvents();
  MoveMouse(form, {350, 350});
  TimerTick(form);
  ASSERT_EQ(form.Panel1()->Caption(), QString::fromUtf8("次のページに行きます．"));
  ASSERT_TRUE(reports_.empty());

  MoveMouse(form, {50, 50});
  TimerTick(form);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_TRUE(reports_[0].startsWith(QString::fromUtf8("JPEG エラー #"))) << reports_[0].toStdString();
  // Link 1 was not tested, the status line and the cursor were not set,
  // and the window still shows the view of the tick before.
  EXPECT_EQ(form.viewer().HoveredLink(), -1);
  EXPECT_EQ(form.Panel1()->Caption(), QString::fromUtf8("次のページに行きます．"));
  EXPECT_EQ(CursorOf(form), toolkit::crHandPoint);
  const QImage screen = form.screen()->grabWindow(form.winId()).toImage();
  EXPECT_TRUE(Near(ToRgb(screen.pixelColor(350, 350)), {0, 0, 250}));

  TimerTick(form);  // reported once: now link 1 is found
  EXPECT_EQ(reports_.size(), 1u);
  EXPECT_EQ(form.viewer().HoveredLink(), 1);
  EXPECT_EQ(form.Panel1()->Caption(), QString::fromUtf8("7ページに行きます．"));
  const QImage after = form.screen()->grabWindow(form.winId()).toImage();
  EXPECT_TRUE(Near(ToRgb(after.pixelColor(50, 50)), {0, 0, 250}));
  EXPECT_TRUE(Near(ToRgb(after.pixelColor(350, 350)), {128, 128, 128}));
}

TEST_F(Window, AClickWithAnyButtonFollowsTheHoveredLink) {
  WriteBook();
  TForm1 form(Program());
  MoveMouse(form, {150, 150});
  QTest::mouseClick(&form, Qt::LeftButton, {}, {150, 150});
  EXPECT_EQ(form.viewer().CurrentPage(), 0);  // nothing composed yet: nothing hovered
  form.Timer1Timer();
  QTest::mouseClick(&form, Qt::RightButton, {}, {150, 150});
  EXPECT_EQ(form.viewer().CurrentPage(), 5);
  EXPECT_EQ(form.Timer1()->Interval(), 100);
  form.Timer1Timer();
  EXPECT_EQ(form.Panel1()->Caption(), QString::fromUtf8("5ページ"));
  EXPECT_EQ(CursorOf(form), toolkit::crDefault);
}

TEST_F(Window, AnOutsideTargetGoesToTheDesktopOnEachPressOfADoubleClick) {
  WriteBook();
  TForm1 form(Program());
  MoveMouse(form, {350, 150});
  form.Timer1Timer();
  QTest::mouseClick(&form, Qt::LeftButton, {}, {350, 150});
  QTest::mouseDClick(&form, Qt::LeftButton, {}, {350, 150});
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_EQ(opened_[0], toolkit::OutsideTargetUrl(QString::fromUtf8("外へ")));
  EXPECT_EQ(opened_[1], opened_[0]);
  EXPECT_EQ(form.viewer().CurrentPage(), 0);
}

TEST_F(Window, ASecondViewerReportsTheOpenErrorAndShowsNoView) {
  WriteBook();
  FileStream held = FileStream::Open(BookPath(), Share::kDenyAll);
  TForm1 form(Program());
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0], QString::fromUtf8("ファイル ") + QString::fromStdString(BookPath()) +
                             QString::fromUtf8(" は開けません."));
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Quillane"));
  EXPECT_FALSE(form.Timer1()->IsActive());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  MoveMouse(form, {150, 150});
  form.Timer1Timer();
  const QImage shot = form.grab().toImage();
  EXPECT_EQ(form.Panel1()->Caption(), kStatusCaption);
  EXPECT_EQ(shot.pixelColor(150, 150), form.palette().window().color());
  QTest::mouseClick(&form, Qt::LeftButton, {}, {150, 150});
  EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(Window, AMissingBookEndsTheStartUpWithoutAReport) {
  TForm1 form(Program());
  EXPECT_TRUE(form.BookMissing());
  EXPECT_TRUE(reports_.empty());
  std::filesystem::create_directory(BookPath());
  TForm1 folder(Program());
  EXPECT_TRUE(folder.BookMissing());
  EXPECT_TRUE(reports_.empty());
}

TEST_F(Window, AfterTheCloseRequestNothingTouchesTheReleasedState) {
  WriteBook();
  TForm1 form(Program());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  MoveMouse(form, {150, 150});
  form.Timer1Timer();
  // The close request runs but the window stays, as when a log-off is
  // called off after every window agreed.
  EXPECT_TRUE(form.FormCloseQuery());
  EXPECT_FALSE(form.Timer1()->IsActive());
  MoveMouse(form, {10, 10});
  form.Timer1Timer();
  form.grab();
  QTest::mouseClick(&form, Qt::LeftButton, {}, {150, 150});
  EXPECT_EQ(form.Panel1()->Caption(), QString::fromUtf8("5ページに行きます．"));
  EXPECT_TRUE(reports_.empty());
  // The book is free again.
  EXPECT_NO_THROW(FileStream::Open(BookPath(), Share::kDenyAll));
}

TEST_F(Window, ClosingTheWindowReleasesTheBook) {
  WriteBook();
  TForm1 form(Program());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(form.viewer().HasBook());
  EXPECT_NO_THROW(FileStream::Open(BookPath(), Share::kDenyAll));
}

}  // namespace
}  // namespace quillane::testing

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  quillane::toolkit::Application app(argc, argv);
  return RUN_ALL_TESTS();
}
