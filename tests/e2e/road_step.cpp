// The steps run on the offscreen platform inside one application object;
// the work folder is the one argument after GoogleTest's own.
#include "tests/e2e/road_step.h"

#include <QTest>

#include <cstdio>
#include <optional>

#include "toolkit/application.h"
#include "toolkit/dialogs.h"

namespace quillane::road {
namespace {

// A function-local static, so main can set the path before any test runs while tests only read it
// through WorkFolder.
QDir& Folder() {
  static QDir folder;
  return folder;
}

}  // namespace

const QDir& WorkFolder() { return Folder(); }

// Answers come out in the order they were queued; an unexpected dialog fails the test and gets no
// answer.
void StepTest::SetUp() {
  ASSERT_TRUE(WorkFolder().exists()) << WorkFolder().path().toStdString();
  toolkit::SetDialogAnswerer([this](const toolkit::DialogRequest&) -> std::optional<QString> {
    if (answers.empty()) {
      ADD_FAILURE() << "a dialog nobody expected";
      return std::nullopt;
    }
    const QString answer = answers.front();
    answers.pop_front();
    return answer;
  });
  // Reports are collected rather than shown, so TearDown can fail the test with their texts.
  toolkit::Application::Instance()->SetErrorSink(
      [this](const QString&, const QString& text) { reports << text; });
}

void StepTest::TearDown() {
  // Both hooks capture this, so they are removed before the fixture goes away.
  toolkit::SetDialogAnswerer({});
  toolkit::Application::Instance()->SetErrorSink({});
  EXPECT_TRUE(answers.empty()) << "dialogs that never opened";
  EXPECT_TRUE(reports.isEmpty()) << "error reports: " << reports.join(" | ").toStdString();
}

// Queued first because the dialog opens, and is answered, inside the click.
void StepTest::ClickWithAnswer(QAbstractButton* button, const QString& answer) {
  answers.push_back(answer);
  Click(button);
}

void StepTest::Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

void StepTest::Type(QLineEdit* edit, const QString& text) {
  // Select-all then Delete empties the box through key events before the new text is typed.
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

}  // namespace quillane::road

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has removed its own flags, so exactly the work folder must remain; otherwise
  // main exits with 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s [gtest options] <work folder>\n", argv[0]);
    return 2;
  }
  quillane::toolkit::Application application(argc, argv);
  quillane::road::Folder().setPath(QString::fromLocal8Bit(argv[1]));
  return RUN_ALL_TESTS();
}
