// The binder's windows driven as a user would, with the dialogs answered by
// the test and the error reports collected.
#include "binder/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>

#include "binder/about_window.h"
#include "formats/book.h"
#include "formats/stream.h"
#include "toolkit/application.h"
#include "toolkit/shell.h"
#include "tests/formats/file_flags.h"
#include "tests/support/mounted_folder.h"
#include "tests/support/scripted_window_test.h"

// Readable failures: gtest finds this through QString's namespace.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace quillane {
namespace {

// Turns a UTF-8 literal, such as the Japanese captions and reports, into the QString the widgets
// are compared against.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Each test starts with the test folder current and a shown TForm1 that has been given the
// fixture's own TForm2 as its About window; the process's previous current folder is saved and put
// back, so later tests are unaffected.
class BinderWindowTest : public ScriptedWindowTest {
 protected:
  void SetUp() override {
    ScriptedWindowTest::SetUp();
    // Saved before any change, so that TearDown can restore it whatever the test moved to.
    old_folder_ = toolkit::CurrentFolder();
    ASSERT_TRUE(folder.isValid());
    // Start elsewhere, so that FormCreate's move is seen.
    ASSERT_TRUE(toolkit::SetCurrentFolder(toolkit::ToLocalPath(folder.path())));
    // The form is made only after the folder change above, so the first test can tell the form's
    // own move from a leftover current folder.
    form = std::make_unique<TForm1>();
    form->SetAboutWindow(&about);
    form->show();
  }

  void TearDown() override {
    // The form is destroyed explicitly here, before the folder is restored and before the base
    // fixture tears down, rather than later with the other members.
    form.reset();
    toolkit::SetCurrentFolder(old_folder_);
    ScriptedWindowTest::TearDown();
  }

  // Types text into edit as a user would, replacing what it held.
  static void Type(toolkit::Edit* edit, const QString& text) {
    // Select-all then Delete clears the box by key, so the edit gets the same events as a user's
    // typing; an empty text leaves the box empty.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
  }

  QString Path(const QString& name) const { return folder.filePath(name); }

  void Put(const QString& name, const QByteArray& bytes) const {
    // Sub-folders in name are made first, so names such as lists/title.txt can be written.
    QDir().mkpath(QFileInfo(Path(name)).path());
    QFile file(Path(name));
    // A failed open ends only this helper; the calling test goes on with the fatal failure
    // recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  // The four inputs of a small book under the test folder.
  void PutInputs(const QString& sub, const QByteArray& title) const {
    Put(sub + "title.txt", title);
    Put(sub + "links.txt", "http://example.org/\r\n");
    Put(sub + "title.pag", "TITLE PAGE BYTES");
    Put(sub + "p1.pag", "PAGE ONE");
    // The content list names p1.pag by a relative name, which the build resolves against the
    // list's own folder.
    Put(sub + "list.txt", "p1.pag\r\n");
  }

  // Types the names of PutInputs("") into the boxes, relative to the test
  // folder, which becomes the current folder.
  void TypeInputsFromTheFolder() {
    // The typed names are relative, so they find the files only while the test folder is current.
    ASSERT_TRUE(toolkit::SetCurrentFolder(toolkit::ToLocalPath(folder.path())));
    Type(form->Edit1, "title.txt");
    Type(form->Edit2, "links.txt");
    Type(form->Edit4, "title.pag");
    Type(form->Edit5, "list.txt");
  }

  // The four file boxes in row order: title text, link list, title page, content list.
  QStringList Boxes() const {
    return {form->Edit1->Text(), form->Edit2->Text(), form->Edit4->Text(), form->Edit5->Text()};
  }

  QStringList Entries() const {
    // Top-level names of the test folder, used to show that a failed or cancelled build left no
    // new file there.
    return QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  }

  std::string old_folder_;
  // Each test's own folder, removed when the fixture is destroyed.
  QTemporaryDir folder;
  TForm2 about;
  std::unique_ptr<TForm1> form;
};

// What a built book holds: its title lines, link lines and pages 0 and 1.
struct BookContents {
  std::vector<std::string> title;
  std::vector<std::string> links;
  std::string page0;
  std::string page1;
};

// One buffer serves every read; each page's bytes are copied out of it before it is passed to the
// next read.
BookContents ReadBook(const QString& path) {
  FileStream book = FileStream::Open(toolkit::ToLocalPath(path), Share::kDenyAll);
  MemoryStream buffer;
  BookContents contents;
  contents.title = ReadBookText(book, kTitleTextSlot, buffer);
  contents.links = ReadBookText(book, kLinkListSlot, buffer);
  ReadBookBlob(book, ReadPageExtent(book, 0), buffer);
  contents.page0.assign(buffer.bytes().begin(), buffer.bytes().end());
  ReadBookBlob(book, ReadPageExtent(book, 1), buffer);
  contents.page1.assign(buffer.bytes().begin(), buffer.bytes().end());
  return contents;
}

TEST_F(BinderWindowTest, StartsEmptyInItsOwnFolderAndLaidOutAsDesigned) {
  EXPECT_EQ(Boxes(), QStringList({"", "", "", ""}));
  // SetUp made the test folder current, so being in the application's folder here shows that
  // creating the form moved there.
  EXPECT_EQ(QDir(toolkit::FromLocalPath(toolkit::CurrentFolder())),
            QDir(QCoreApplication::applicationDirPath()));

  EXPECT_EQ(form->windowTitle(), U("Quillane ブックメーカー"));
  EXPECT_EQ(form->size(), QSize(605, 213));
  EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "the frame is fixed";
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
  // Rectangles are x, y, width, height: every box starts at x 88 and is 417 wide, ending at 505,
  // and its button starts at 512, 7 pixels further; rows step down by 32.
  const struct {
    QWidget* control;
    QRect geometry;
    const char* text;
  } kControls[] = {
      {form->Edit1, {88, 8, 417, 20}, ""},      {form->Button1, {512, 8, 75, 25}, "指定"},
      {form->Edit2, {88, 40, 417, 20}, ""},     {form->Button2, {512, 40, 75, 25}, "指定"},
      {form->Edit4, {88, 72, 417, 20}, ""},     {form->Button4, {512, 72, 75, 25}, "指定"},
      {form->Edit5, {88, 104, 417, 20}, ""},    {form->Button5, {512, 104, 75, 25}, "指定"},
      {form->Button7, {24, 176, 75, 25}, "About"}, {form->Button6, {512, 176, 75, 25}, "作成"},
  };
  for (const auto& c : kControls) {
    EXPECT_EQ(c.control->geometry(), c.geometry) << c.control->objectName().toStdString();
    // Only buttons have their caption compared; the edits' empty text entries are not used.
    if (auto* button = qobject_cast<QAbstractButton*>(c.control)) {
      EXPECT_EQ(button->text(), U(c.text));
    }
  }
  const struct {
    toolkit::Label* label;
    int top;
    const char* text;
  } kLabels[] = {
      {form->Label2, 40, "リンクファイル"},
      {form->Label4, 72, "タイトルページ"},
      {form->Label5, 104, "内容ページ"},
  };
  for (const auto& l : kLabels) {
    EXPECT_EQ(l.label->pos(), QPoint(8, l.top));
    EXPECT_EQ(l.label->text(), U(l.text));
  }
  EXPECT_EQ(form->Label1->pos(), QPoint(8, 8));
  EXPECT_FALSE(form->Label1->text().isEmpty());
  // Label1's text is not fixed here, only that it is not empty and that its right edge stops at x
  // 88, where the first box begins.
  EXPECT_LE(form->Label1->geometry().right(), 88) << "the label runs into its box";

  EXPECT_EQ(BinderAboutPicture().size(), QSize(151, 79));
  EXPECT_FALSE(BinderIcon().isNull());
}

// Width, height and bits a pixel from a BMP's info header.
struct BmpShape {
  int32_t width;
  int32_t height;
  uint16_t bits;
  friend bool operator==(const BmpShape&, const BmpShape&) = default;
};

// Offsets 18, 22 and 28 are the width, height and bit count of the info header that follows the
// 14-byte file header; any failure returns an all-zero shape, which matches neither expected
// shape.
BmpShape ShapeOf(const QString& resource) {
  QFile file(resource);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  // Thirty bytes reach the end of the two-byte bit count at offset 28.
  if (bytes.size() < 30 || !bytes.startsWith("BM")) return {};
  BmpShape shape;
  std::memcpy(&shape.width, bytes.constData() + 18, 4);
  std::memcpy(&shape.height, bytes.constData() + 22, 4);
  std::memcpy(&shape.bits, bytes.constData() + 28, 2);
  return shape;
}

TEST(BinderPictureTest, IconAndAboutPictureHaveTheirDesignedShapes) {
  // Read from the stored files: Qt widens every picture it loads.
  EXPECT_EQ(ShapeOf(":/binder/icon.bmp"), (BmpShape{32, 32, 4})) << "32 x 32, 16 colours";
  EXPECT_EQ(ShapeOf(":/binder/about.bmp"), (BmpShape{151, 79, 24}));
}

// The expected order is each row's box then its browse button, then Button6, Button7, and round to
// the first box.
TEST_F(BinderWindowTest, TabVisitsTheRowsThenBuildThenAbout) {
  form->activateWindow();
  // Focus set in a window that is not active is only applied once it becomes active, so the test
  // waits before pressing Tab.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  form->Edit1->setFocus();
  const QWidget* const expected[] = {form->Button1, form->Edit2, form->Button2, form->Edit4,
                                     form->Button4, form->Edit5, form->Button5, form->Button6,
                                     form->Button7, form->Edit1};
  for (const QWidget* next : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
  }
}

// Per row: a cancelled dialog keeps the typed text and a chosen name replaces it; requests[0] is
// the cancelled request, checked to be an open dialog with the row's filters and the first filter
// selected.
TEST_F(BinderWindowTest, BrowseFillsItsBoxAndCancelLeavesIt) {
  const struct {
    QAbstractButton* button;
    toolkit::Edit* edit;
    QStringList filters;
  } kRows[] = {
      {form->Button1, form->Edit1, {"*.txt", "*.*"}},
      {form->Button2, form->Edit2, {"*.txt", "*.*"}},
      {form->Button4, form->Edit4, {"*.pag", "*.*"}},
      {form->Button5, form->Edit5, {"*.txt", "*.*"}},
  };
  for (const auto& row : kRows) {
    const std::string name = row.button->objectName().toStdString();
    Type(row.edit, "typed");
    // Cleared per row, so the count of 2 covers only this row's two clicks.
    requests.clear();
    ClickWithAnswer(row.button, std::nullopt);
    EXPECT_EQ(row.edit->Text(), "typed") << name;
    ClickWithAnswer(row.button, Path(row.button->objectName() + ".x"));
    EXPECT_EQ(row.edit->Text(), Path(row.button->objectName() + ".x")) << name;
    ASSERT_EQ(requests.size(), 2u) << name;
    EXPECT_FALSE(requests[0].save) << name;
    EXPECT_EQ(requests[0].name_filters, row.filters) << name;
    EXPECT_EQ(requests[0].filter_index, 0) << name;
  }
  // The three text rows share one dialog, which offers the name chosen last
  // through any of them; the page row has its own.
  requests.clear();
  // The loop's last text-row answer was Button5.x, so Button1 offers that name; Button4 offers its
  // own last answer, Button4.x.
  ClickWithAnswer(form->Button1, std::nullopt);
  ClickWithAnswer(form->Button4, std::nullopt);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].file_name, Path("Button5.x"));
  EXPECT_EQ(requests[1].file_name, Path("Button4.x"));
  EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
}

// lists/ holds a second input set with its own p1.pag, while a p1.pag beside the typed names holds
// other bytes, so page 1 shows which folder the list's names resolved against.
TEST_F(BinderWindowTest, BuildsFromTypedRelativeNamesThenFromTheListsFolder) {
  PutInputs("", "My Tale\r\nsecond line\r\n");
  PutInputs("lists/", "Tale Two");
  Put("lists/list.txt", "p1.pag\r\n");
  Put("lists/p1.pag", "PAGE IN LISTS");
  Put("p1.pag", "PAGE BESIDE");
  QDir().mkpath(Path("out"));
  ASSERT_TRUE(toolkit::SetCurrentFolder(toolkit::ToLocalPath(folder.path())));

  Type(form->Edit1, "title.txt");
  Type(form->Edit2, "links.txt");
  Type(form->Edit4, "title.pag");
  Type(form->Edit5, "lists/list.txt");
  // The answer has no extension; the book is read back as out/first.dll.
  ClickWithAnswer(form->Button6, Path("out/first"));
  ASSERT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].save);
  EXPECT_EQ(requests[0].name_filters, QStringList({"*.dll", "*.*"}));
  const BookContents first = ReadBook(Path("out/first.dll"));
  EXPECT_EQ(first.title, (std::vector<std::string>{"My Tale", "second line"}));
  EXPECT_EQ(first.links, (std::vector<std::string>{"http://example.org/"}));
  EXPECT_EQ(first.page0, "TITLE PAGE BYTES");
  EXPECT_EQ(first.page1, "PAGE IN LISTS");  // resolved against the list's folder
  // A successful build leaves the boxes' texts exactly as typed.
  EXPECT_EQ(Boxes(), QStringList({"title.txt", "links.txt", "title.pag", "lists/list.txt"}));

  // The same relative names now resolve against lists/.
  Type(form->Edit5, "list.txt");
  // Answered with a .book name, the book is still read back as second.dll, and no .book file
  // appears.
  ClickWithAnswer(form->Button6, Path("out/second.book"));
  ASSERT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
  const BookContents second = ReadBook(Path("out/second.dll"));
  // Tale Two is lists/title.txt, so the title box's unchanged relative name also resolves in
  // lists/ now.
  EXPECT_EQ(second.title, (std::vector<std::string>{"Tale Two"}));
  EXPECT_EQ(second.page1, "PAGE IN LISTS");
  EXPECT_FALSE(QFile::exists(Path("out/second.book")));
}

TEST_F(BinderWindowTest, FailedBuildIsReportedAndTheBoxesKeepTheirTexts) {
  PutInputs("", "Tale");
  ASSERT_TRUE(toolkit::SetCurrentFolder(toolkit::ToLocalPath(folder.path())));
  const struct {
    const char* title;
    const char* report;
  } kCases[] = {
      {"nope.txt", "ファイル nope.txt は開けません."},
      {"", "ファイル  は開けません."},
  };
  Type(form->Edit2, "links.txt");
  Type(form->Edit4, "title.pag");
  Type(form->Edit5, "list.txt");
  // Taken once all inputs exist, so any file a failed build leaves would show as a difference.
  const QStringList before = Entries();
  for (const auto& c : kCases) {
    Type(form->Edit1, U(c.title));
    reports.clear();
    ClickWithAnswer(form->Button6, Path("book"));
    EXPECT_EQ(reports, QStringList({U(c.report)})) << c.title;
    EXPECT_EQ(Boxes(), QStringList({U(c.title), "links.txt", "title.pag", "list.txt"}));
    EXPECT_EQ(Entries(), before) << "no book and no temporary file";
  }
  // The same boxes build once the missing file is there.
  Put("nope.txt", "Found");
  Type(form->Edit1, "nope.txt");
  reports.clear();
  // The boxes left as they were after the failures are enough to build once the missing file
  // exists.
  ClickWithAnswer(form->Button6, Path("book"));
  EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
  EXPECT_EQ(ReadBook(Path("book.dll")).title, (std::vector<std::string>{"Found"}));
}

TEST_F(BinderWindowTest, ABookNamedThroughASymbolicLinkIsBuiltIntoTheFileItNames) {
  PutInputs("", "Linked Tale");
  Put("shelf/tale.dll", "OLD BOOK");
  // The link holds a relative target, resolved from the test folder to shelf/tale.dll.
  ASSERT_TRUE(QFile::link("shelf/tale.dll", Path("tale.dll")));
  TypeInputsFromTheFolder();
  const QStringList before = Entries();
  ClickWithAnswer(form->Button6, Path("tale"));
  ASSERT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
  EXPECT_EQ(QFileInfo(Path("tale.dll")).symLinkTarget(), Path("shelf/tale.dll"))
      << "the link stays a link";
  const BookContents book = ReadBook(Path("shelf/tale.dll"));
  EXPECT_EQ(book.title, (std::vector<std::string>{"Linked Tale"}));
  EXPECT_EQ(book.page1, "PAGE ONE");
  EXPECT_EQ(Entries(), before) << "no temporary file";
  // Hidden names are listed too, so a leftover dot-named file in shelf/ would show.
  EXPECT_EQ(QDir(Path("shelf")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({"tale.dll"}));
}

TEST_F(BinderWindowTest, ABookNamedThroughAnotherUsersLinkInAStickyFolderIsNotBuilt) {
  // In a folder anyone may write to, a link is followed only when it is ours
  // or the folder owner's, whatever the kernel's own setting says; another's
  // link is the create error before any input is read.
  PutInputs("", "Tale");
  Put("root-only.dll", "ROOT ONLY BOOK");
  const QString secret = Path("root-only.dll");
  // Its contents are read back after each build, showing that nothing was written through the
  // link.
  ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
  const QString shared = Path("shared"), book = Path("shared/tale.dll");
  // A non-empty reason means the other user's link could not be made, so the test is skipped
  // rather than failed.
  if (const std::string why = MakeAnotherUsersLinkInASharedFolder(shared, book, secret); !why.empty())
    GTEST_SKIP() << why;
  TypeInputsFromTheFolder();
  const QStringList before = AllEntries(folder.path());
  // Whole inputs, then a missing one whose open error the create error precedes.
  for (const char* title : {"title.txt", "nope.txt"}) {
    SCOPED_TRACE(title);
    Type(form->Edit1, U(title));
    reports.clear();
    ClickWithAnswer(form->Button6, Path("shared/tale"));
    EXPECT_EQ(reports, QStringList({U("ファイル ") + book + U(" を作成できません.")}));
    EXPECT_EQ(Boxes(), QStringList({U(title), "links.txt", "title.pag", "list.txt"}));
    // Read afresh on each pass, after that pass's build.
    QFile kept(secret);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "ROOT ONLY BOOK");
    EXPECT_EQ(QFileInfo(book).symLinkTarget(), secret) << "the link stays as it was";
    EXPECT_EQ(AllEntries(shared), QStringList({"tale.dll"})) << "no temporary file";
    EXPECT_EQ(AllEntries(folder.path()), before) << "none beside the root-only file either";
  }
}

// A book with a second name, on a copy-on-write volume with room for the
// new book's stage and not for a second copy: built over, it goes into the
// file itself without new room, and both names hold the new book. Also
// where its folder was given no copy-on-write after the book was made
// there, which the stage beside it takes and the book has not.
TEST_F(BinderWindowTest, ABookWithTwoNamesIsBuiltOverOnANearlyFullCopyOnWriteVolume) {
  // Books of some 2 MiB, alike in length and not in a byte.
  PutInputs("", "Old Tale");
  TypeInputsFromTheFolder();
  // 2 << 20 is 2,097,152 bytes of 'n'; the old title page below has the same length in 'o', so no
  // byte of the two agrees.
  const QByteArray title_page(2 << 20, 'n');
  int number = 0;
  for (const bool no_copy_on_write_folder : {false, true}) {
    SCOPED_TRACE(no_copy_on_write_folder ? "in a folder without copy-on-write" : "in the volume");
    Mounts mounts;
    // Each pass mounts its own image, at btrfs1 and then btrfs2.
    const QString volume = Path("btrfs" + QString::number(++number));
    // Without a loop-mounted btrfs image the whole test is skipped, not only this pass.
    if (!mounts.MountImage("mkfs.btrfs", {"--mixed"}, 32 * 1024, toolkit::ToLocalPath(volume)))
      GTEST_SKIP() << "needs a loop-mounted btrfs image";
    const QString shelf = no_copy_on_write_folder ? volume + "/shelf" : volume;
    ASSERT_TRUE(QDir().mkpath(shelf));
    Put("title.txt", "Old Tale");
    Put("title.pag", QByteArray(2 << 20, 'o'));
    ClickWithAnswer(form->Button6, shelf + "/tale");
    ASSERT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
    const std::string local = toolkit::ToLocalPath(shelf);
    // A hard link gives the same file a second name, shelf.dll, in the same folder.
    ASSERT_EQ(::link((local + "/tale.dll").c_str(), (local + "/shelf.dll").c_str()), 0);
    if (no_copy_on_write_folder) {
      // Set only in the second pass, after the book exists, so new files in the folder take the
      // flag while the book keeps copy-on-write.
      ASSERT_TRUE(SetFlags(local, FlagsOf(local) | FS_NOCOW_FL));
    }
    // What is left free is the old book's size plus 1 MiB, about 3 MiB for a book of some 2 MiB.
    ASSERT_NO_FATAL_FAILURE(FillLeaving(toolkit::ToLocalPath(volume),
                                        QFileInfo(shelf + "/tale.dll").size() + (1 << 20)));

    Put("title.txt", "New Tale");
    Put("title.pag", title_page);
    ClickWithAnswer(form->Button6, shelf + "/tale");
    EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
    // Cleared so that the next pass starts with no reports of this one.
    reports.clear();
    for (const char* name : {"/tale.dll", "/shelf.dll"}) {
      SCOPED_TRACE(name);
      const BookContents built = ReadBook(shelf + name);
      EXPECT_EQ(built.title, (std::vector<std::string>{"New Tale"}));
      // On a mismatch the count of 'n' bytes tells how much of the new page arrived, instead of
      // printing two strings of 2 MiB.
      EXPECT_TRUE(built.page0 == title_page.toStdString())
          << std::count(built.page0.begin(), built.page0.end(), 'n') << " of "
          << built.page0.size() << " bytes new";
      EXPECT_EQ(built.page1, "PAGE ONE");
    }
    // The volume root also holds the filler; the shelf/ folder holds only the two names of the
    // book.
    const QStringList left = no_copy_on_write_folder
                                 ? QStringList{"shelf.dll", "tale.dll"}
                                 : QStringList{"filler", "shelf.dll", "tale.dll"};
    EXPECT_EQ(AllEntries(shelf), left) << "no stage left behind";
  }
}

TEST_F(BinderWindowTest, CancellingTheSaveDialogBuildsNothing) {
  PutInputs("", "Tale");
  TypeInputsFromTheFolder();
  const QStringList before = Entries();
  ClickWithAnswer(form->Button6, std::nullopt);
  EXPECT_EQ(Entries(), before);
  EXPECT_TRUE(reports.isEmpty());
  // The save dialog was asked for once; its cancel produced no file and no report.
  EXPECT_EQ(requests.size(), 1u);
}

// Runs Button7 and, inside the About window's modal loop, act; closes the
// window after a while should act leave it open, so a fault cannot hang.
void WithAboutShown(TForm1& form, TForm2& about, const std::function<void()>& act) {
  // Button7's click runs the About window modally, so act is queued on a zero timer to run inside
  // that window's loop, and mouseClick returns only once the window has closed.
  bool acted = false;
  QTimer::singleShot(0, &about, [&] {
    acted = true;
    act();
  });
  QTimer guard;
  guard.setSingleShot(true);
  // After 5 seconds the guard records a failure and rejects the window, so the modal loop ends and
  // mouseClick returns.
  QObject::connect(&guard, &QTimer::timeout, &about, [&] {
    ADD_FAILURE() << "the About window stayed open";
    about.reject();
  });
  guard.start(5000);
  QTest::mouseClick(form.Button7, Qt::LeftButton);
  EXPECT_TRUE(acted);
  EXPECT_FALSE(about.isVisible());
}

TEST_F(BinderWindowTest, AboutClosesOnEnterWhereverTheFocusLiesButNotOnEsc) {
  EXPECT_FALSE(about.isVisible()) << "created hidden";
  EXPECT_EQ(about.size(), QSize(406, 98));
  EXPECT_EQ(about.windowTitle(), "About");
  EXPECT_TRUE(about.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(about.Label1->text(), "Quillane Version 0.02");
  EXPECT_EQ(about.Button1->geometry(), QRect(296, 64, 75, 25));
  EXPECT_EQ(about.Image1->Image().size(), QSize(151, 79));

  WithAboutShown(*form, about, [&] {
    EXPECT_TRUE(about.isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), &about);
    // A dialog closes on Esc by default; this one must stay open.
    QTest::keyClick(&about, Qt::Key_Escape);
    EXPECT_TRUE(about.isVisible()) << "Esc closed it";
    QTest::keyClick(&about, Qt::Key_Return);  // the window itself has the key
  });
  // Key_Enter is the keypad key and Key_Return the main one; both must close the window.
  WithAboutShown(*form, about, [&] { QTest::keyClick(about.Button1, Qt::Key_Enter); });
  WithAboutShown(*form, about,
                 [&] { QTest::mouseClick(about.Button1, Qt::LeftButton); });
  // None of the three closings may have raised an error report.
  EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
}

}  // namespace
}  // namespace quillane
