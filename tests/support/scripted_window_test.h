// A fixture for window tests: the file dialogs are answered from a queue and
// every error report is collected instead of shown.
#pragma once

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <optional>
#include <string>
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

  // Every entry of folder, hidden ones too, by name.
  static QStringList AllEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot, QDir::Name);
  }

  // Makes folder a shared sticky folder (anyone may write it, as /tmp)
  // holding link, a symbolic link to target that belongs to the account
  // "nobody". Returns why that cannot be arranged here, or "" once it is.
  static std::string MakeAnotherUsersLinkInASharedFolder(const QString& folder, const QString& link,
                                                         const QString& target) {
    if (::geteuid() != 0) return "only root can give the link to another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) return "no account \"nobody\" to own the link";
    if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 01777) != 0 ||
        !QFile::link(target, link) ||
        ::lchown(QFile::encodeName(link).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
      return "the shared folder could not be made";
    return "";
  }

  std::deque<std::optional<QString>> answers;  // the next dialogs' answers
  std::vector<toolkit::DialogRequest> requests;  // what each dialog offered
  QStringList reports;                           // the error reports' texts
};

}  // namespace quillane
