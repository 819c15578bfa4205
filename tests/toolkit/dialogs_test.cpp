/*
 * Tests the file dialog wrappers in two ways: ParseFilter and NameFilters are checked against a
 * table of filter strings, ScriptedDialogs swaps the dialog answerer for a queue of canned answers
 * so OpenDialog and SaveDialog run with no window, and AnswerRealDialog drives a real QFileDialog
 * through timers posted before Execute enters its modal loop. The scripted test shows what each
 * dialog remembers between runs. The real-dialog tests check how the platform dialog is set up and
 * that it raises no further question.
 */
#include "toolkit/dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <deque>

namespace quillane::toolkit {
namespace {

// One row of the filter table: the raw string, the description and pattern pairs ParseFilter must
// return, and the texts NameFilters must show. name only labels failures.
struct FilterCase {
  const char* name;
  const char* filter;
  std::vector<FilterEntry> entries;
  QStringList shown;
};

TEST(ParseFilter, SplitsDescriptionPatternPairs) {
  // A description that equals its pattern is shown alone, a pattern of several ';'-separated parts
  // is shown space-separated in parentheses, and a lone description gets the pattern "*".
  const FilterCase cases[] = {
      {"designer filter", "*.bmp|*.bmp|*.*|*.*", {{"*.bmp", "*.bmp"}, {"*.*", "*.*"}},
       {"*.bmp", "*.*"}},
      {"described", "Pictures|*.bmp;*.dib", {{"Pictures", "*.bmp;*.dib"}},
       {"Pictures (*.bmp *.dib)"}},
      {"description without pattern", "All", {{"All", "*"}}, {"All (*)"}},
      {"empty", "", {}, {}},
  };
  for (const FilterCase& c : cases) {
    const auto entries = ParseFilter(QString::fromUtf8(c.filter));
    EXPECT_EQ(entries, c.entries) << c.name;
    EXPECT_EQ(NameFilters(entries), c.shown) << c.name;
  }
}

// Answers the dialogs from a script and records what each one offered.
class ScriptedDialogs {
 public:
  // Each time a dialog would open, the answerer records the request and hands out the next queued
  // answer, with nullopt acting as a cancel. The queue must hold at least as many answers as
  // dialogs are opened.
  explicit ScriptedDialogs(std::deque<std::optional<QString>> answers)
      : answers_(std::move(answers)) {
    SetDialogAnswerer([this](const DialogRequest& request) {
      requests.push_back(request);
      auto answer = answers_.front();
      answers_.pop_front();
      return answer;
    });
  }
  // Restoring the null answerer lets later tests open real dialogs. The lambda captures this, so
  // it must not outlive the object.
  ~ScriptedDialogs() { SetDialogAnswerer(nullptr); }

  std::vector<DialogRequest> requests;

 private:
  std::deque<std::optional<QString>> answers_;
};

TEST(FileDialog, RemembersAndOffersTheFileLastChosenInIt) {
  // Four answers for four Execute calls: an absolute path, a cancel, a relative name, and a save
  // path for the second dialog.
  ScriptedDialogs script({"/pictures/a.bmp", std::nullopt, "b.bmp", "/pages/p.pag"});
  OpenDialog pictures(QStringLiteral("*.bmp|*.bmp|*.*|*.*"));
  SaveDialog pages(QStringLiteral("*.pag|*.pag|*.*|*.*"));

  ASSERT_TRUE(pictures.Execute());
  EXPECT_EQ(pictures.FileName(), QStringLiteral("/pictures/a.bmp"));
  // A cancel returns false and leaves the remembered name untouched.
  EXPECT_FALSE(pictures.Execute()) << "a cancel";
  EXPECT_EQ(pictures.FileName(), QStringLiteral("/pictures/a.bmp"));
  ASSERT_TRUE(pictures.Execute());
  // A relative answer is stored resolved against the current folder.
  EXPECT_EQ(pictures.FileName(), QDir::current().absoluteFilePath("b.bmp")) << "a full path";
  ASSERT_TRUE(pages.Execute());

  ASSERT_EQ(script.requests.size(), 4u);
  // The first run offers no name, the parsed filters and index 0. Later runs of the same dialog
  // offer its last accepted name, even after a cancel.
  EXPECT_EQ(script.requests[0].file_name, QString());
  EXPECT_EQ(script.requests[0].name_filters, (QStringList{"*.bmp", "*.*"}));
  EXPECT_EQ(script.requests[0].filter_index, 0);
  EXPECT_FALSE(script.requests[0].save);
  EXPECT_EQ(script.requests[1].file_name, QStringLiteral("/pictures/a.bmp"));
  EXPECT_EQ(script.requests[2].file_name, QStringLiteral("/pictures/a.bmp"));
  EXPECT_EQ(script.requests[3].file_name, QString()) << "each dialog has its own memory";
  EXPECT_TRUE(script.requests[3].save);
}

// Finds the running file dialog, lets check look at it, then chooses path.
// Whatever is still modal a moment later (a question, or the dialog itself
// refusing the name) is counted in *stuck and closed, so no test hangs.
void AnswerRealDialog(const QString& path, std::function<void(QFileDialog*)> check,
                      int* stuck) {
  // The zero timer fires only once Execute's modal loop runs, so the active modal widget is then
  // the file dialog. If it is anything else, the callback does nothing.
  QTimer::singleShot(0, [=] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    check(dialog);
    // This timer is armed before accept, so the next modal loop still reaches it 300 ms later if
    // accept opens a question or leaves the dialog up. Each modal widget it finds is counted, then
    // rejected or closed, until none is left.
    QTimer::singleShot(300, [=] {
      while (QWidget* modal = QApplication::activeModalWidget()) {
        ++*stuck;
        if (auto* d = qobject_cast<QDialog*>(modal))
          d->reject();
        else
          modal->close();
        QApplication::processEvents();
      }
    });
    dialog->selectFile(path);
    static_cast<QDialog*>(dialog)->accept();  // through its checks, as the OK button does
  });
}

// The path lies in a fresh temporary folder, so it does not exist. Execute must still accept it
// without leaving any modal widget behind, and the first filter must be preselected.
TEST(FileDialog, TheOpenDialogTakesTheNameOfAMissingFile) {
  QTemporaryDir folder;
  const QString missing = folder.filePath("new.bmp");
  OpenDialog dialog(QStringLiteral("*.bmp|*.bmp|*.*|*.*"));
  QStringList filters;
  QString selected;
  int stuck = 0;
  AnswerRealDialog(missing, [&](QFileDialog* d) {
    filters = d->nameFilters();
    selected = d->selectedNameFilter();
  }, &stuck);

  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName(), missing);
  EXPECT_EQ(stuck, 0);
  EXPECT_EQ(filters, (QStringList{"*.bmp", "*.*"}));
  EXPECT_EQ(selected, QStringLiteral("*.bmp"));
}

TEST(FileDialog, TheSaveDialogNamesAnExistingFileWithoutAQuestionAndAddsNoExtension) {
  QTemporaryDir folder;
  // The file is created empty so that it exists. An overwrite question would be a modal box the
  // cleanup timer counts in stuck.
  const QString existing = folder.filePath("book");
  QFile file(existing);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  SaveDialog dialog(QStringLiteral("*.dll|*.dll|*.*|*.*"));
  QString offered;
  int stuck = 0;
  AnswerRealDialog(existing, [&](QFileDialog* d) { offered = d->defaultSuffix(); }, &stuck);

  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName(), existing);
  // An empty defaultSuffix means nothing is appended to the extensionless name.
  EXPECT_EQ(offered, QString());
  EXPECT_EQ(stuck, 0) << "no overwrite question";
}

}  // namespace
}  // namespace quillane::toolkit
