/*
 * Drives the main window, TForm1, through the ScriptedWindowTest fixture. ClickWithAnswer presses
 * a button and answers the file dialog it opens; the fixture records each dialog request in
 * requests and each message shown in reports. The tests cover the designed layout and tab order,
 * how number boxes read and rewrite themselves, importing pictures, storing and emptying links,
 * and saving and opening page files, including each failure path. Most tests build a page or a
 * file first and then check what the window shows and what the composer holds.
 */
#include "composer/main_window.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <sys/stat.h>

#include <deque>
#include <optional>

#include "composer/about_window.h"
#include "composer/bmp_import.h"
#include "formats/stream.h"
#include "toolkit/application.h"
#include "tests/support/scripted_window_test.h"
#include "tests/support/waiting_child.h"

namespace quillane {
namespace {

using toolkit::Edit;

// Every expected caption is written as UTF-8 in the source, so each one must be decoded this way
// before it is compared with a QString.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

class MainWindowTest : public ScriptedWindowTest {
 protected:
  void SetUp() override {
    ScriptedWindowTest::SetUp();
    // Grabbing pixels, keyboard focus and mouse clicks need a shown window.
    form.show();
  }
  // Replaces the whole text at once, as a paste does.
  static void Paste(Edit* edit, const QString& text) {
    // Focus comes first so that the box is edited just as if the user were typing into it; the
    // insert then replaces the whole selection in one change.
    edit->setFocus();
    edit->selectAll();
    edit->insert(text);
  }
  static void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  // Every file lives in the temporary folder, which is removed when the fixture ends.
  QString Path(const QString& name) const { return folder.filePath(name); }

  // A BMP file of one colour, written by Qt.
  QString WriteBmp(const QString& name, QColor colour, int width = 6, int height = 4) const {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(image.save(Path(name), "BMP"));
    return Path(name);
  }

  QString WriteFile(const QString& name, const QByteArray& bytes) const {
    // The file is closed when QFile goes out of scope, so the bytes are on disk before the path is
    // returned.
    QFile file(Path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return Path(name);
  }

  static QByteArray ReadFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as an empty array, so comparing it with expected bytes
    // fails instead of crashing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // The boxes in the order of a link's words, as the store tests show: left, top, right, bottom,
  // picture slot, target.
  QStringList LinkBoxes() const {
    return {form.Edit2->Text(), form.Edit3->Text(), form.Edit4->Text(),
            form.Edit5->Text(), form.Edit8->Text(), form.Edit10->Text()};
  }

  // Declared before form, so it is destroyed after the window.
  QTemporaryDir folder;
  TForm1 form;
};

struct Placed {
  const char* name;
  QRect geometry;  // in the parent's coordinates
  const char* text;
};

TEST_F(MainWindowTest, StartsLaidOutAsDesigned) {
  EXPECT_EQ(form.windowTitle(), U("Quillane ページメーカー"));
  EXPECT_EQ(form.size(), QSize(640, 480));
  // Equal minimum and maximum sizes mean the user cannot resize the window.
  EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "the frame is fixed";

  const Placed kControls[] = {
      {"Panel1", {0, 0, 640, 153}, ""},       {"Panel2", {0, 153, 640, 128}, ""},
      {"Panel3", {0, 281, 640, 152}, ""},     {"BitBtn3", {8, 440, 75, 25}, "読み込み"},
      {"BitBtn4", {552, 440, 75, 25}, "保存"}, {"Button4", {272, 448, 75, 25}, "About"},
      {"Edit1", {16, 8, 121, 20}, "0"},       {"UpDown1", {144, 8, 15, 22}, ""},
      {"Edit6", {312, 16, 313, 20}, ""},      {"Image1", {112, 40, 134, 100}, ""},
      {"BitBtn1", {548, 48, 75, 25}, "読み込み"}, {"BitBtn2", {16, 40, 75, 25}, "削除"},
      {"Edit7", {16, 16, 121, 20}, "0"},      {"UpDown2", {144, 16, 15, 22}, ""},
      {"Button1", {222, 16, 75, 25}, "削除"},  {"Edit10", {408, 16, 121, 20}, "-1"},
      {"Edit2", {40, 48, 121, 20}, "-1"},     {"Edit4", {216, 48, 121, 20}, "-1"},
      {"Edit3", {40, 72, 121, 20}, "-1"},     {"Edit5", {216, 72, 121, 20}, "-1"},
      {"Button3", {360, 72, 75, 25}, "更新"},  {"Edit8", {104, 96, 121, 20}, "-1"},
      {"Edit9", {56, 32, 321, 20}, ""},       {"Button2", {304, 56, 75, 25}, "読み込み"},
      {"Image2", {432, 8, 183, 137}, ""},
  };
  // A row's text is checked only for line edits and buttons; the other controls give an empty one.
  for (const Placed& c : kControls) {
    SCOPED_TRACE(c.name);
    auto* widget = form.findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), c.geometry);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      EXPECT_EQ(edit->text(), U(c.text));
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      EXPECT_EQ(button->text(), U(c.text));
    }
  }
  // Only a label's position is checked, so the width and height in these rows are zero and unused.
  const Placed kLabels[] = {
      {"Label1", {168, 16, 0, 0}, "番ビットマップ"}, {"Label6", {264, 16, 0, 0}, "ファイル"},
      {"Label7", {168, 24, 0, 0}, "番リンク"},      {"Label11", {336, 16, 0, 0}, "リンクページ"},
      {"Label2", {24, 48, 0, 0}, "左"},            {"Label4", {200, 48, 0, 0}, "右"},
      {"Label3", {24, 72, 0, 0}, "上"},            {"Label5", {200, 72, 0, 0}, "下"},
      {"Label8", {24, 96, 0, 0}, "ビットマップ"},   {"Label9", {8, 8, 0, 0}, "背景"},
      {"Label10", {8, 32, 0, 0}, "ファイル"},
  };
  for (const Placed& c : kLabels) {
    SCOPED_TRACE(c.name);
    auto* label = form.findChild<QLabel*>(QString::fromLatin1(c.name));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->pos(), c.geometry.topLeft());
    EXPECT_EQ(label->text(), U(c.text));
  }

  // The starting state: no pictures, slot 0, a slot spinner that tops out at 255, and no
  // background in the page.
  EXPECT_TRUE(form.Image1->IsEmpty());
  EXPECT_TRUE(form.Image2->IsEmpty());
  EXPECT_EQ(form.UpDown1->Position(), 0);
  EXPECT_EQ(form.UpDown2->Maximum(), 255);
  EXPECT_EQ(form.composer().CurrentSlot(), 0);
  EXPECT_TRUE(form.composer().page().Background.Empty());
}

TEST_F(MainWindowTest, PanelsCarryTheirBevelsAndNumberBoxesKeepTheInputMethodOff) {
  // Each panel's outermost pixel shows its outer bevel, the next its inner.
  const QColor light = form.palette().color(QPalette::Light);
  const QColor dark = form.palette().color(QPalette::Dark);
  // Without this the bevel checks below could pass even with the bevels swapped.
  ASSERT_NE(light.rgb(), dark.rgb()) << "raised and lowered must look different";
  const struct {
    toolkit::Panel* panel;
    QColor outer;
    QColor inner;
  } kBevels[] = {{form.Panel1, light, dark}, {form.Panel2, dark, light}, {form.Panel3, light, light}};
  for (const auto& c : kBevels) {
    SCOPED_TRACE(c.panel->objectName().toStdString());
    const QImage image = c.panel->grab().toImage();
    EXPECT_EQ(image.pixelColor(0, 0).rgb(), c.outer.rgb());
    EXPECT_EQ(image.pixelColor(1, 1).rgb(), c.inner.rgb());
    EXPECT_EQ(c.panel->Caption(), "");
  }
  // In the number boxes the input method is off, so digits go straight in and are not composed.
  for (Edit* box : {form.Edit1, form.Edit7, form.Edit2, form.Edit3, form.Edit4, form.Edit5,
                    form.Edit8, form.Edit10})
    EXPECT_FALSE(box->testAttribute(Qt::WA_InputMethodEnabled)) << box->objectName().toStdString();
  for (Edit* box : {form.Edit6, form.Edit9})  // file names may be typed in any script
    EXPECT_TRUE(box->testAttribute(Qt::WA_InputMethodEnabled)) << box->objectName().toStdString();
}

TEST_F(MainWindowTest, TabGoesThroughTheControlsInDesignOrder) {
  // The slot's spin button is a tab stop, the link's is not.
  const QStringList kOrder = {"Edit1", "UpDown1", "Edit6", "BitBtn1", "BitBtn2", "Edit7",
                              "Edit3", "Edit2", "Edit4", "Edit5", "Edit8", "Button1",
                              "Edit10", "Button3", "Edit9", "Button2", "BitBtn3", "BitBtn4",
                              "Button4"};
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.Edit1->setFocus();
  QStringList order;
  // One Tab for each expected stop, so the last press should bring the focus back round to Edit1.
  for (int i = 0; i < kOrder.size(); ++i) {
    QWidget* focused = QApplication::focusWidget();
    order << (focused ? focused->objectName() : QString());
    // If no widget has focus, the key goes to the form, so the loop goes on and the gap shows up
    // in the recorded order.
    QTest::keyClick(focused ? focused : &form, Qt::Key_Tab);
  }
  EXPECT_EQ(order, kOrder);
  EXPECT_EQ(QApplication::focusWidget(), form.Edit1) << "Tab comes round again";
}

TEST_F(MainWindowTest, SlotSpinButtonStepsByTheArrowKeysOnceItHasTheFocus) {
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.Edit1->setFocus();
  QTest::keyClick(form.Edit1, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), form.UpDown1);
  // Down from 0 wraps to 255, and two Ups then go 255 to 0 to 1.
  QTest::keyClick(form.UpDown1, Qt::Key_Down);
  EXPECT_EQ(form.Edit1->Text(), "255");
  EXPECT_EQ(form.composer().CurrentSlot(), 255);
  QTest::keyClick(form.UpDown1, Qt::Key_Up);
  QTest::keyClick(form.UpDown1, Qt::Key_Up);
  EXPECT_EQ(form.Edit1->Text(), "1");
  EXPECT_EQ(form.UpDown1->Position(), 1);
}

struct NumberBoxCase {
  const char* typed;
  const char* shown;  // what the box then reads
  int number;
};

// The same text goes into both number boxes. A parsed value is limited to 0..255, and a rejected
// one restores the previous number: "5 " after 31 shows 31, and "" after 5 shows 5. The box then
// reads the number itself, so "$1F" becomes "31".
TEST_F(MainWindowTest, NumberBoxesFollowTheNumberRuleAndRewriteThemselves) {
  // Each row starts from the number the row before left.
  const NumberBoxCase kCases[] = {
      {"300", "255", 255}, {"-7", "0", 0},   {"007", "7", 7},     {"$1F", "31", 31},
      {"5 ", "31", 31},    {" 5", "5", 5},   {"", "5", 5},        {"abc", "5", 5},
      {"0x1F", "31", 31},  {"2147483648", "31", 31}, {"-2147483648", "0", 0},
  };
  // Changing the link number reloads the link boxes, so Edit2 shows 444 only while link 31 is
  // current.
  form.composer().page().Links[31].left = 444;
  for (const NumberBoxCase& c : kCases) {
    SCOPED_TRACE(c.typed);
    Paste(form.Edit1, U(c.typed));
    EXPECT_EQ(form.Edit1->Text(), U(c.shown));
    EXPECT_EQ(form.composer().CurrentSlot(), c.number);
    EXPECT_EQ(form.UpDown1->Position(), c.number);
    Paste(form.Edit7, U(c.typed));
    EXPECT_EQ(form.Edit7->Text(), U(c.shown));
    EXPECT_EQ(form.composer().CurrentLink(), c.number);
    EXPECT_EQ(form.UpDown2->Position(), c.number);
    EXPECT_EQ(form.Edit2->Text(), c.number == 31 ? U("444") : U("-1"));
  }
  EXPECT_TRUE(reports.isEmpty()) << "the number boxes never report";
}

TEST_F(MainWindowTest, EditingTheLinkNumberKeyByKey) {
  form.composer().page().Links[1].top = 11;
  form.composer().page().Links[12].top = 1212;
  Paste(form.Edit7, "12");
  EXPECT_EQ(form.Edit3->Text(), "1212");
  form.Edit7->end(false);
  // "12" becomes "1", which selects link 1 and shows its top, 11.
  QTest::keyClick(form.Edit7, Qt::Key_Backspace);
  EXPECT_EQ(form.Edit7->Text(), "1");
  EXPECT_EQ(form.Edit3->Text(), "11");

  Paste(form.Edit7, "12");
  form.Edit7->selectAll();
  // Deleting everything leaves empty text, which is rejected, so the held 12 is written back
  // straight away.
  QTest::keyClick(form.Edit7, Qt::Key_Delete);
  EXPECT_EQ(form.Edit7->Text(), "12") << "the held number comes back at once";

  form.Edit7->home(false);
  // A minus at the front makes "-12", which is limited to 0.
  QTest::keyClick(form.Edit7, '-');
  EXPECT_EQ(form.Edit7->Text(), "0");
  EXPECT_EQ(form.composer().CurrentLink(), 0);
}

TEST_F(MainWindowTest, SpinButtonsWrapBothWays) {
  // Wrapping the link down to 255 must load this target, and wrapping back to 0 shows the unset
  // -1.
  form.composer().page().Links[255].target = -259;
  Click(form.UpDown1->DownArrow());
  EXPECT_EQ(form.Edit1->Text(), "255");
  EXPECT_EQ(form.composer().CurrentSlot(), 255);
  Click(form.UpDown1->UpArrow());
  EXPECT_EQ(form.Edit1->Text(), "0");
  Click(form.UpDown1->UpArrow());
  EXPECT_EQ(form.composer().CurrentSlot(), 1);

  Click(form.UpDown2->DownArrow());
  EXPECT_EQ(form.Edit7->Text(), "255");
  EXPECT_EQ(form.Edit10->Text(), "-259");
  Click(form.UpDown2->UpArrow());
  EXPECT_EQ(form.Edit7->Text(), "0");
  EXPECT_EQ(form.Edit10->Text(), "-1");
  EXPECT_EQ(form.composer().CurrentLink(), 0);
}

TEST_F(MainWindowTest, ImportingShowsThePictureAndARejectedFileChangesNothing) {
  const QString red = WriteBmp("red.bmp", Qt::red);
  Paste(form.Edit1, "9");
  // Slot 9 is chosen first, so the import must land in slot 9, not slot 0.
  ClickWithAnswer(form.BitBtn1, red);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].name_filters, QStringList({"*.bmp", "*.*"}));
  EXPECT_EQ(requests[0].filter_index, 0);
  EXPECT_EQ(form.Edit6->Text(), red);
  ASSERT_FALSE(form.Image1->IsEmpty());
  EXPECT_EQ(form.Image1->Image().pixel(2, 2), qRgb(255, 0, 0));
  EXPECT_EQ(form.composer().SlotFileNames()[9], red.toStdString());
  EXPECT_TRUE(form.Image2->IsEmpty()) << "a slot import leaves the background alone";

  const QString text = WriteFile("notes.txt", "plain text, not a picture");
  ClickWithAnswer(form.BitBtn1, text);
  // A file that is not a picture is reported, and the name, the shown picture and the slot's
  // picture all stay as they were.
  EXPECT_EQ(reports, QStringList({U("ストリームからの読み込みエラー.")}));
  EXPECT_EQ(form.Edit6->Text(), red);
  EXPECT_EQ(form.Image1->Image().pixel(2, 2), qRgb(255, 0, 0));
  // The braces sit in parentheses because the commas would otherwise split the EXPECT_EQ macro
  // arguments.
  EXPECT_EQ(form.composer().page().Slots[9].Image().PixelAt(0, 0), (Rgb{255, 0, 0}));

  Paste(form.Edit1, "8");
  // Slot 8 is empty, so both its picture and its name are cleared; going back to slot 9 restores
  // both.
  EXPECT_TRUE(form.Image1->IsEmpty());
  EXPECT_EQ(form.Edit6->Text(), "");
  Paste(form.Edit1, "9");
  EXPECT_EQ(form.Edit6->Text(), red) << "the old picture under its old name";
  EXPECT_FALSE(form.Image1->IsEmpty());

  const QString blue = WriteBmp("blue.bmp", Qt::blue, 10, 10);
  ClickWithAnswer(form.Button2, blue);
  ASSERT_EQ(requests.size(), 3u);
  // Three dialogs by now: two slot imports and this one, which opens on the rejected text file
  // chosen last.
  EXPECT_EQ(requests[2].file_name, text) << "one dialog for both imports, on the file last chosen";
  EXPECT_EQ(form.Edit9->Text(), blue);
  EXPECT_EQ(form.Image2->Image().pixel(5, 5), qRgb(0, 0, 255));
  EXPECT_EQ(form.Edit6->Text(), red) << "a background import leaves the slot alone";
  ClickWithAnswer(form.Button2, text);
  EXPECT_EQ(reports.size(), 2);
  EXPECT_EQ(form.Edit9->Text(), blue);
  EXPECT_EQ(form.composer().BackgroundFileName(), blue.toStdString());
}

TEST_F(MainWindowTest, EmptyingASlotClearsItsPanel) {
  ClickWithAnswer(form.BitBtn1, WriteBmp("red.bmp", Qt::red));
  Click(form.BitBtn2);
  EXPECT_TRUE(form.Image1->IsEmpty());
  EXPECT_EQ(form.Edit6->Text(), "");
  EXPECT_TRUE(form.composer().page().Slots[0].Empty());
  EXPECT_EQ(form.composer().SlotFileNames()[0], "");
  // Emptying a slot that is already empty reports nothing.
  Click(form.BitBtn2);  // again, silently
  EXPECT_TRUE(reports.isEmpty());
}

TEST_F(MainWindowTest, StoringStopsAtTheFirstBadBoxAndEmptyingKeepsTheBoxes) {
  Paste(form.Edit7, "4");
  form.composer().page().Links[4].reserved = 5;
  // Edit4 ("abc") is the first bad box, so left and top are stored and right, bottom, picture slot
  // and target are not. left takes 1000 with no 0..255 limit.
  Paste(form.Edit2, "1000");
  Paste(form.Edit3, "007");
  Paste(form.Edit4, "abc");
  Paste(form.Edit8, "-5");
  Paste(form.Edit10, "$10");
  Click(form.Button3);
  // The report ends in a period, unlike the text of NotAnIntegerError itself.
  EXPECT_EQ(reports, QStringList({U("'abc' は整数ではありません.")}));
  // A reference into the page, so it sees every later store and empty.
  const PageLink& link = form.composer().page().Links[4];
  EXPECT_EQ(link.left, 1000);
  EXPECT_EQ(link.top, 7);
  EXPECT_EQ(link.right, -1);
  EXPECT_EQ(link.picture_slot, -1);
  EXPECT_EQ(link.target, -1);
  EXPECT_EQ(LinkBoxes(), QStringList({"1000", "007", "abc", "-1", "-5", "$10"}));

  Paste(form.Edit4, "30");
  Click(form.Button3);
  EXPECT_EQ(reports.size(), 1);
  EXPECT_EQ(link.right, 30);
  EXPECT_EQ(link.picture_slot, -5);
  EXPECT_EQ(link.target, 16);
  EXPECT_EQ(link.reserved, 5) << "storing never writes the reserved word";
  EXPECT_EQ(form.Edit10->Text(), "$10") << "the boxes keep their text as typed";

  // Emptying resets the link to PageLink() but leaves the boxes' text alone; storing again then
  // writes those values back with reserved 0 from the reset.
  Click(form.Button1);
  EXPECT_EQ(link, PageLink());
  EXPECT_EQ(LinkBoxes(), QStringList({"1000", "007", "30", "-1", "-5", "$10"}));
  EXPECT_EQ(form.Edit7->Text(), "4");
  Click(form.Button3);  // writes the shown values back, reserved word 0
  EXPECT_EQ(link.left, 1000);
  EXPECT_EQ(link.target, 16);
  EXPECT_EQ(link.reserved, 0);
  Click(form.Button1);
  // Moving away and back reloads the boxes from the emptied link, so all six show -1.
  Click(form.UpDown2->UpArrow());
  Click(form.UpDown2->DownArrow());
  EXPECT_EQ(LinkBoxes(), QStringList({"-1", "-1", "-1", "-1", "-1", "-1"}));
}

TEST_F(MainWindowTest, CancellingEachDialogChangesNothing) {
  ClickWithAnswer(form.BitBtn1, std::nullopt);
  ClickWithAnswer(form.Button2, std::nullopt);
  // The save dialog is cancelled before the open, and both use *.pag filters; an empty folder
  // proves that no file was written.
  ClickWithAnswer(form.BitBtn4, std::nullopt);
  ClickWithAnswer(form.BitBtn3, std::nullopt);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_TRUE(requests[2].save);
  EXPECT_EQ(requests[2].name_filters, QStringList({"*.pag", "*.*"}));
  EXPECT_EQ(requests[3].name_filters, QStringList({"*.pag", "*.*"}));
  EXPECT_TRUE(reports.isEmpty());
  EXPECT_TRUE(form.Image1->IsEmpty());
  EXPECT_TRUE(form.composer().page().Slots[0].Empty());
  EXPECT_TRUE(form.composer().page().Background.Empty()) << "no save ran";
  EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

TEST_F(MainWindowTest, SaveThenOpenGivesBackThePageAndTheSameBytes) {
  const QString red = WriteBmp("red.bmp", Qt::red);
  const QString blue = WriteBmp("blue.bmp", Qt::blue, 64, 48);
  ClickWithAnswer(form.BitBtn1, red);
  ClickWithAnswer(form.Button2, blue);
  Paste(form.Edit2, "10");
  Paste(form.Edit3, "20");
  Paste(form.Edit4, "110");
  Paste(form.Edit5, "120");
  Paste(form.Edit8, "0");
  Paste(form.Edit10, "-259");
  Click(form.Button3);
  // The page is saved under exactly this name and no extension is added, because ReadFile finds it
  // at this path.
  const QString page = Path("page");  // typed without an extension
  ClickWithAnswer(form.BitBtn4, page);
  const QByteArray saved = ReadFile(page);
  ASSERT_GT(saved.size(), 9232);
  EXPECT_EQ(form.Edit9->Text(), blue) << "saving changes nothing in the window";

  // Move away and change what the file will bring back.
  Paste(form.Edit1, "3");
  ClickWithAnswer(form.BitBtn1, red);
  Paste(form.Edit7, "5");
  Paste(form.Edit2, "77");
  Click(form.Button3);

  ClickWithAnswer(form.BitBtn3, page);
  EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
  // Opening resets both numbers to 0 and clears both file names.
  EXPECT_EQ(form.Edit1->Text(), "0");
  EXPECT_EQ(form.Edit7->Text(), "0");
  EXPECT_EQ(form.UpDown1->Position(), 0);
  EXPECT_EQ(form.UpDown2->Position(), 0);
  EXPECT_EQ(form.Edit6->Text(), "") << "an opened picture has no file name";
  EXPECT_EQ(form.Edit9->Text(), "");
  ASSERT_FALSE(form.Image1->IsEmpty());
  const QRgb shown = form.Image1->Image().pixel(3, 2);
  // Loose limits, so the picture is not required to come back bit for bit the same.
  EXPECT_GT(qRed(shown), 240);
  EXPECT_LT(qBlue(shown), 16);
  EXPECT_EQ(form.Image2->Image().size(), QSize(64, 48));
  EXPECT_EQ(LinkBoxes(), QStringList({"10", "20", "110", "120", "0", "-259"}));
  // An empty slot 3 and a default link 5 show that the open replaced the whole page.
  EXPECT_TRUE(form.composer().page().Slots[3].Empty());
  EXPECT_EQ(form.composer().page().Links[5], PageLink());

  const QString again = Path("again.pag");
  ClickWithAnswer(form.BitBtn4, again);
  // Saving the opened page again must give byte-for-byte the same file.
  EXPECT_EQ(ReadFile(again), saved);
}

TEST_F(MainWindowTest, OpeningAtSlotZeroAndLinkZeroStillRefreshesBothPanels) {
  Composer source(ReadBmpFile);
  source.ImportSlot(0, WriteBmp("green.bmp", Qt::green).toStdString());
  source.StoreLink({"1", "2", "3", "4", "5", "6"});
  const QString page = Path("page.pag");
  source.SavePage(page.toStdString());

  // Both numbers are already 0, so nothing changes in the boxes; the open must still redraw both
  // panels.
  ASSERT_EQ(form.Edit1->Text(), "0");
  ASSERT_EQ(form.Edit7->Text(), "0");
  ClickWithAnswer(form.BitBtn3, page);
  EXPECT_FALSE(form.Image1->IsEmpty());
  EXPECT_EQ(LinkBoxes(), QStringList({"1", "2", "3", "4", "5", "6"}));
}

// A JPEG stream whose header reads but whose decoding fails: its
// quantisation tables are cut out.
std::vector<uint8_t> UndecodableJpeg() {
  Picture picture;
  Bitmap bitmap(16, 16);
  bitmap.Fill({10, 200, 10});
  picture.Assign(bitmap);
  MemoryStream out;
  picture.SaveToStream(out);
  const std::vector<uint8_t> jpeg(out.bytes().begin(), out.bytes().end());
  std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + 2);  // SOI
  // at + 4 <= size keeps both length bytes inside the stream before they are read.
  for (size_t at = 2; at + 4 <= jpeg.size();) {
    const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (jpeg[at + 1] == 0xDA) {  // start of scan: the rest goes as it is
      cut.insert(cut.end(), jpeg.begin() + at, jpeg.end());
      break;
    }
    if (jpeg[at + 1] != 0xDB) cut.insert(cut.end(), jpeg.begin() + at, jpeg.begin() + at + 2 + length);
    at += 2 + length;
  }
  return cut;
}

TEST_F(MainWindowTest, SlotThatCannotBeDecodedIsReportedOnceAndTheLinksStillOpen) {
  Composer source(ReadBmpFile);
  source.page().Slots[0].LoadFromBytes(UndecodableJpeg());
  source.StoreLink({"1", "2", "3", "4", "5", "6"});
  const QString page = Path("page.pag");
  source.SavePage(page.toStdString());

  // Each round uses a new window, with the slot box either left at 0 or moved to 5 before opening.
  for (const char* before : {"0", "5"}) {  // the slot box unchanged, or changed, by opening
    SCOPED_TRACE(before);
    TForm1 other;
    Paste(other.Edit1, before);
    reports.clear();
    ClickWithAnswer(other.BitBtn3, page);
    ASSERT_EQ(reports.size(), 1) << reports.join('\n').toStdString();
    EXPECT_TRUE(reports[0].startsWith(U("JPEG エラー #"))) << reports[0].toStdString();
    EXPECT_EQ(other.Edit1->Text(), "0");
    EXPECT_EQ(other.Edit7->Text(), "0");
    EXPECT_EQ(other.composer().page().Links[0].left, 1);
    EXPECT_EQ(other.Edit2->Text(), "1");
    Paste(other.Edit1, "1");
    // The failure is reported once, during the open; showing the slot again adds no second report.
    Paste(other.Edit1, "0");  // showing it again reports nothing more
    EXPECT_EQ(reports.size(), 1);
  }
}

TEST_F(MainWindowTest, BackgroundThatCannotBeDecodedStopsTheOpen) {
  Composer source(ReadBmpFile);
  source.page().Background.LoadFromBytes(UndecodableJpeg());
  source.StoreLink({"1", "2", "3", "4", "5", "6"});
  const QString page = Path("page.pag");
  source.SavePage(page.toStdString());

  const QString blue = WriteBmp("blue.bmp", Qt::blue);
  ClickWithAnswer(form.Button2, blue);
  ClickWithAnswer(form.BitBtn1, blue);
  Paste(form.Edit7, "2");
  // The link number 2, the slot name and the slot file name all survive, and link 0 is not loaded.
  ClickWithAnswer(form.BitBtn3, page);
  ASSERT_EQ(reports.size(), 1);
  EXPECT_TRUE(reports[0].startsWith(U("JPEG エラー #")));
  // The open stops at the background, after clearing its name and before any slot or link is read.
  EXPECT_EQ(form.Edit9->Text(), "") << "cleared before the background was read";
  EXPECT_EQ(form.Edit6->Text(), blue) << "the slot step never ran";
  EXPECT_EQ(form.composer().SlotFileNames()[0], blue.toStdString());
  EXPECT_EQ(form.Edit7->Text(), "2");
  EXPECT_EQ(form.composer().page().Links[0], PageLink());
}

// The words of a page file, little-endian, to patch the file in place.
void PutWord(QByteArray& bytes, qsizetype at, int32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
}

TEST_F(MainWindowTest, OpeningAFileWithoutBackgroundKeepsTheShownOneAndEmptiesItsName) {
  Composer source(ReadBmpFile);
  source.ImportSlot(0, WriteBmp("green.bmp", Qt::green).toStdString());
  const QString page = Path("page.pag");
  source.SavePage(page.toStdString());
  QByteArray bytes = ReadFile(page);
  PutWord(bytes, 0, -1);  // the background's Extent: absent
  WriteFile("page.pag", bytes);

  const QString blue = WriteBmp("blue.bmp", Qt::blue, 10, 10);
  ClickWithAnswer(form.Button2, blue);
  ClickWithAnswer(form.BitBtn3, page);
  EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
  EXPECT_EQ(form.Edit9->Text(), "");
  // The page keeps its earlier 10×10 background, and the window goes on showing it.
  ASSERT_EQ(form.Image2->Image().size(), QSize(10, 10)) << "the background shown before";
  EXPECT_EQ(form.Image2->Image().pixel(5, 5), qRgb(0, 0, 255));
  EXPECT_EQ(form.composer().page().Background.Image().width(), 10);
  EXPECT_FALSE(form.Image1->IsEmpty()) << "the slots were read";
}

TEST_F(MainWindowTest, OpenFailingInTheLinkTableLeavesTheSlotPanelOnTheNewPage) {
  Composer source(ReadBmpFile);
  source.ImportSlot(0, WriteBmp("green.bmp", Qt::green).toStdString());
  source.StoreLink({"1", "2", "3", "4", "5", "6"});
  const QString page = Path("page.pag");
  source.SavePage(page.toStdString());
  QByteArray bytes = ReadFile(page);
  // Removing all but 12 bytes of the link table makes the read fail inside link 0.
  bytes.chop(kLinkTableSize - 3 * 4);  // link 0's left, top and right remain
  WriteFile("page.pag", bytes);

  ClickWithAnswer(form.BitBtn1, WriteBmp("red.bmp", Qt::red));
  Paste(form.Edit1, "5");
  Paste(form.Edit7, "2");
  form.composer().page().Links[0].bottom = 44;
  ClickWithAnswer(form.BitBtn3, page);
  EXPECT_EQ(reports, QStringList({U("ストリームからの読み込みエラー.")}));
  // The slot panel already shows slot 0 of the new page (green), but the link panel still shows
  // link 2.
  EXPECT_EQ(form.Edit1->Text(), "0");
  ASSERT_FALSE(form.Image1->IsEmpty());
  EXPECT_GT(qGreen(form.Image1->Image().pixel(2, 2)), 200) << "slot 0 of the new page";
  EXPECT_EQ(form.Edit6->Text(), "");
  EXPECT_EQ(form.Edit7->Text(), "2") << "the link panel as it was";
  EXPECT_EQ(form.composer().CurrentLink(), 2);
  const PageLink& link = form.composer().page().Links[0];
  // Link words are read into the page in place, so the words before the cut are new and those
  // after it are old.
  EXPECT_EQ(link.left, 1) << "the words read before the failure";
  EXPECT_EQ(link.right, 3);
  EXPECT_EQ(link.bottom, 44) << "the words after it as they were";
}

TEST_F(MainWindowTest, OpeningWithoutBackgroundShowsThePlaceholderSavedEarlier) {
  const QString page = Path("plain.pag");
  // With no background in the page, the saved file still contains a placeholder, and two saves
  // give the same bytes.
  ClickWithAnswer(form.BitBtn4, page);
  EXPECT_TRUE(form.Image2->IsEmpty()) << "the placeholder is not shown by saving";
  const QByteArray first = ReadFile(page);
  ClickWithAnswer(form.BitBtn4, page);
  EXPECT_EQ(ReadFile(page), first);

  TForm1 other;
  ClickWithAnswer(other.BitBtn3, page);
  const QImage shown = other.Image2->Image();
  // A new window opening the file shows the placeholder: 640×480, a dark frame with a light
  // inside.
  ASSERT_EQ(shown.size(), QSize(640, 480));
  EXPECT_LT(qGray(shown.pixel(0, 0)), 64) << "the black frame";
  EXPECT_GT(qGray(shown.pixel(320, 240)), 240) << "the white inside";
}

TEST_F(MainWindowTest, OpeningAMissingNameReportsItAndChangesNothing) {
  const QString blue = WriteBmp("blue.bmp", Qt::blue);
  ClickWithAnswer(form.Button2, blue);
  Paste(form.Edit7, "3");
  const QString missing = Path("typed-name.pag");
  ClickWithAnswer(form.BitBtn3, missing);
  // The report quotes the path as typed; the window is unchanged and no file is created.
  EXPECT_EQ(reports, QStringList({U("ファイル ") + missing + U(" は開けません.")}));
  EXPECT_EQ(form.Edit9->Text(), blue);
  EXPECT_EQ(form.Edit7->Text(), "3");
  EXPECT_FALSE(QFile::exists(missing));
}

TEST_F(MainWindowTest, FailedSaveReportsAndLeavesTheOldFileIntact) {
  const QString page = WriteFile("page.pag", QByteArray(3000, 'k'));
  FaultPlan failed_flush;
  failed_flush.fail_flush = true;
  // The fault plan is cleared straight after the save so that it cannot affect the later steps.
  SetFaultPlan(&failed_flush);
  ClickWithAnswer(form.BitBtn4, page);
  SetFaultPlan(nullptr);
  EXPECT_EQ(reports, QStringList({U("ストリームへの書き込みエラー.")}));
  // The failed save leaves the old 3000 bytes as they were.
  EXPECT_EQ(ReadFile(page), QByteArray(3000, 'k'));

  const QString nowhere = Path("no-folder/page.pag");
  ClickWithAnswer(form.BitBtn4, nowhere);
  ASSERT_EQ(reports.size(), 2);
  EXPECT_EQ(reports[1], U("ファイル ") + nowhere + U(" を作成できません."));

  // A whole save to the same path works at once after the failures.
  ClickWithAnswer(form.BitBtn4, page);  // the same file at once, this time whole
  EXPECT_EQ(reports.size(), 2);
  EXPECT_GT(ReadFile(page).size(), 9232);
}

TEST_F(MainWindowTest, SavingUnderTheLongestNameTheFolderTakes) {
  // 2 + 83 × 3 + 4 = 255 bytes, the most a name may have.
  const QString name = "ab" + QString(83, QChar(0x9801)) + ".pag";
  ASSERT_EQ(name.toUtf8().size(), 255);
  const QString page = Path(name);
  ClickWithAnswer(form.BitBtn4, page);
  ClickWithAnswer(form.BitBtn1, WriteBmp("red.bmp", Qt::red));
  ClickWithAnswer(form.BitBtn4, page);  // now over the file it made
  EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
  TForm1 other;
  ClickWithAnswer(other.BitBtn3, page);
  EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
  EXPECT_FALSE(other.composer().page().Slots[0].Empty()) << "the second save went in";
  // The listing holds only the page and the picture, so no temporary file is left beside it after
  // overwriting.
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                          QDir::Name),
            QStringList({name, "red.bmp"}));
}

TEST_F(MainWindowTest, SavingThroughAnotherUsersLinkInAStickyFolderIsRefused) {
  // In a folder anyone may write to, a link is followed only when it is ours
  // or the folder owner's, whatever the kernel's own setting says.
  const QString secret = WriteFile("root-only.pag", "ROOT ONLY BYTES");
  ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
  const QString shared = Path("shared"), page = Path("shared/page.pag");
  // The helper returns a reason when it cannot build the setup here, and the test is then skipped.
  if (const std::string why = MakeAnotherUsersLinkInASharedFolder(shared, page, secret); !why.empty())
    GTEST_SKIP() << why;
  // A listing taken before the save, to show afterwards that it left no file anywhere in the
  // folder.
  const QStringList before = AllEntries(folder.path());

  ClickWithAnswer(form.BitBtn4, page);
  EXPECT_EQ(reports, QStringList({U("ファイル ") + page + U(" を作成できません.")}));
  EXPECT_EQ(ReadFile(secret), "ROOT ONLY BYTES");
  EXPECT_EQ(QFileInfo(page).symLinkTarget(), secret) << "the link stays as it was";
  EXPECT_EQ(AllEntries(shared), QStringList({"page.pag"})) << "no temporary file";
  EXPECT_EQ(AllEntries(folder.path()), before) << "none beside the root-only file either";
}

TEST_F(MainWindowTest, SavingThroughAProcesssRootWritesTheFileThatProcessSees) {
  // As a container's files are reached from outside: its own mount of the
  // folder, seen through its root in /proc.
  const QString inside = Path("inside");
  ASSERT_TRUE(QDir().mkpath(inside));
  // The child keeps its own mount over inside; Seen gives the path to that folder through the
  // child's root.
  WaitingChild container(OwnMountOver(QFile::encodeName(inside).toStdString()));
  if (!container.why().empty()) GTEST_SKIP() << container.why();
  const QString seen =
      QFile::decodeName(container.Seen(QFile::encodeName(inside).toStdString()).c_str());

  ClickWithAnswer(form.BitBtn4, seen + "/page.pag");
  EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
  EXPECT_EQ(AllEntries(seen), QStringList({"page.pag"}));
  // The page is written only under the child's mount, so the folder as seen from outside stays
  // empty.
  EXPECT_TRUE(AllEntries(inside).isEmpty()) << "nothing outside the process's mount";
  TForm1 other;
  ClickWithAnswer(other.BitBtn3, seen + "/page.pag");
  EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
  EXPECT_FALSE(other.composer().page().Background.Empty()) << "the saved page, read back";
}

TEST_F(MainWindowTest, AboutWindowComesAndGoesUnchanged) {
  TForm2 about;
  form.SetAboutWindow(&about);
  for (int round = 0; round < 2; ++round) {
    bool seen = false;
    // The about window runs modally, so Click on Button4 does not return until it closes; the
    // zero-delay timer runs this check from inside that modal loop.
    QTimer::singleShot(0, [&] {
      seen = about.isVisible() && about.isModal();
      // Escape must not close the window, because it has no cancel button.
      QTest::keyClick(&about, Qt::Key_Escape);  // no cancel button: stays
      EXPECT_TRUE(about.isVisible());
      // The first round closes with a click on ＯＫ; the second presses Return on the focused
      // button.
      if (round == 0) {
        Click(about.Button1);
      } else {
        EXPECT_EQ(about.focusWidget(), about.Button1) << "the window's only tab stop";
        QTest::keyClick(about.focusWidget(), Qt::Key_Return);  // presses ＯＫ
      }
    });
    Click(form.Button4);
    EXPECT_TRUE(seen) << round;
    EXPECT_FALSE(about.isVisible());
  }
  EXPECT_EQ(about.size(), QSize(401, 98));
  EXPECT_EQ(about.windowTitle(), "About");
  EXPECT_EQ(about.Label1->text(), "Quillane Version 0.02");
  EXPECT_EQ(about.Image1->geometry(), QRect(8, 8, 151, 79));
  EXPECT_EQ(about.Image1->Image().size(), QSize(151, 79));
  EXPECT_EQ(about.Button1->text(), U("ＯＫ"));
  EXPECT_FALSE(about.windowIcon().isNull());
}

TEST_F(MainWindowTest, ClosingAsksNothingAndKeepsThePageUntilTheEnd) {
  ClickWithAnswer(form.BitBtn1, WriteBmp("red.bmp", Qt::red));
  // close returns true without asking anything.
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files) == QStringList({"red.bmp"}))
      << "closing writes nothing";
  // A close that the desktop then calls off: the page is still whole.
  form.show();
  EXPECT_FALSE(form.composer().page().Slots[0].Empty());
  ClickWithAnswer(form.BitBtn4, Path("after.pag"));
  EXPECT_TRUE(reports.isEmpty());
  EXPECT_TRUE(QFile::exists(Path("after.pag")));
}

}  // namespace
}  // namespace quillane
