// A fixture for window tests: the file dialogs are answered from a queue and
// every error report is collected instead of shown.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QStringList>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <vector>

#include "toolkit/application.h"
#include "toolkit/dialogs.h"

namespace quillane {

class ScriptedWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    toolkit::SetDialogAnswerer([this](const toolkit::DialogRequest& request) {
      requests.push_back(request);
      if (answers.empty()) {
        ADD_FAILURE() << "a dialog nobody expected";
        return std::optional<QString>();
      }
      const std::optional<QString> answer = answers.front();
      answers.pop_front();
      return answer;
    });
    toolkit::Application::Instance()->SetErrorSink(
        [this](const QString&, const QString& text) { reports << text; });
  }

  void TearDown() override {
    toolkit::SetDialogAnswerer({});
    toolkit::Application::Instance()->SetErrorSink({});
    EXPECT_TRUE(answers.empty()) << "dialogs that never opened";
  }

  // Clicks button after queueing the dialog's answer (nullopt: cancel).
  void ClickWithAnswer(QAbstractButton* button, std::optional<QString> answer) {
    answers.push_back(std::move(answer));
    QTest::mouseClick(button, Qt::LeftButton);
  }

  std::deque<std::optional<QString>> answers;  // the next dialogs' answers
  std::vector<toolkit::DialogRequest> requests;  // what each dialog offered
  QStringList reports;                           // the error reports' texts
};

}  // namespace quillane
