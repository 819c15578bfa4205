/*
 * Tests Form and AboutBox in a running window system: a fixed frame size and title-bar buttons,
 * placement before the native window exists, CloseQuery vetoing close, and the modal About box's
 * keyboard and mouse handling. RunModal posts its script on a zero timer before ShowModal starts
 * its loop, so the script acts on the box while it is modal.
 */
#include "toolkit/form.h"

#include <gtest/gtest.h>

#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "toolkit/controls.h"

namespace quillane::toolkit {
namespace {

TEST(Form, HasAFixedClientSizeAndOnlyTheSystemMenuAndMinimise) {
  Form form(640, 480, QStringLiteral("Quillane"));
  EXPECT_EQ(form.size(), QSize(640, 480));
  EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "the frame cannot be resized";
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Quillane"));

  // Changing the client size must keep minimum and maximum equal, so the frame stays fixed at the
  // new size.
  form.SetClientSize(640, 500);
  EXPECT_EQ(form.size(), QSize(640, 500));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
}

TEST(Form, IsPlacedAtItsOuterPositionOrCentred) {
  Form placed(640, 500, QStringLiteral("v"));
  placed.PlaceAt(QPoint(192, 107));
  // The native window is made where it belongs, never first at the corner.
  placed.winId();
  ASSERT_NE(placed.windowHandle(), nullptr);
  // The position is checked on the native handle before show, then again after the window is
  // exposed.
  EXPECT_EQ(placed.windowHandle()->framePosition(), QPoint(192, 107));
  placed.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&placed));
  EXPECT_EQ(placed.frameGeometry().topLeft(), QPoint(192, 107));

  Form centred(401, 98, QStringLiteral("c"));
  centred.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&centred));
  const QPoint screen_centre = centred.screen()->availableGeometry().center();
  // A tolerance of 2 in Manhattan distance allows for rounding when centring.
  EXPECT_LE((centred.frameGeometry().center() - screen_centre).manhattanLength(), 2);
}

// Closes the window: the close command is what the system menu sends.
class ClosingForm : public Form {
 public:
  ClosingForm() : Form(10, 10, QStringLiteral("q")) {}
  bool allow = true;
  int asked = 0;

 protected:
  // Counting each query lets the test confirm that both the refused and the accepted close asked.
  bool CloseQuery() override {
    ++asked;
    return allow;
  }
};

TEST(Form, CloseQueryDecidesWhetherTheWindowCloses) {
  ClosingForm form;
  form.show();
  form.allow = false;
  // With allow false, close() returns false and the window stays shown.
  EXPECT_FALSE(form.close());
  EXPECT_TRUE(form.isVisible());
  form.allow = true;
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.asked, 2);
}

// The About window of the programs: an OK button that closes it.
struct About {
  AboutBox box{401, 98, QStringLiteral("About")};
  Button ok{&box, QRect(296, 64, 75, 25), QString::fromUtf8("ＯＫ")};
  Label notice{&box, 176, 8, QStringLiteral("Quillane Version 0.02")};
  // Clicking OK closes the box through close(), the same path as the close command.
  About() { ok.SetOnClick([this] { box.close(); }); }
};

// Runs the box modally while script drives it; true when the box closed
// by itself, false when it had to be closed after the script.
bool RunModal(About& about, std::function<void()> script) {
  bool closed_by_script = false;
  // The reference captures stay valid: ShowModal does not return until this callback has run and
  // the box is closed.
  QTimer::singleShot(0, [&] {
    script();
    closed_by_script = !about.box.isVisible();
    // done(0) ends the modal loop, so ShowModal returns even when the script left the box open.
    if (!closed_by_script) about.box.done(0);
  });
  about.box.ShowModal();
  return closed_by_script;
}

TEST(AboutBox, IsModalOnTopAndFixed) {
  About about;
  EXPECT_TRUE(about.box.isModal());
  EXPECT_TRUE(about.box.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(about.box.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(about.box.size(), QSize(401, 98));
  EXPECT_EQ(about.box.minimumSize(), about.box.maximumSize());
}

TEST(AboutBox, EscDoesNotCloseItButOkAndTheCloseCommandDo) {
  About about;
  // Escape must leave the box open, so RunModal reports false.
  EXPECT_FALSE(RunModal(about, [&] { QTest::keyClick(&about.box, Qt::Key_Escape); }));
  EXPECT_TRUE(RunModal(about, [&] { QTest::mouseClick(&about.ok, Qt::LeftButton); }));
  EXPECT_TRUE(RunModal(about, [&] { about.box.close(); }));
  EXPECT_TRUE(RunModal(about, [&] { QTest::keyClick(&about.ok, Qt::Key_Return); }))
      << "Enter presses the focused OK";
}

TEST(AboutBox, EnterPressesTheDefaultButtonWhereverTheFocusLies) {
  About about;
  // A second focusable control takes focus from OK. Return pressed in it must still trigger the
  // default button.
  Edit other{&about.box, QRect(0, 0, 50, 20)};
  about.ok.setDefault(true);
  EXPECT_TRUE(RunModal(about, [&] {
    other.setFocus();
    QTest::keyClick(&other, Qt::Key_Return);
  }));
}

}  // namespace
}  // namespace quillane::toolkit
