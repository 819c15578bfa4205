// What the composer and binder steps of the whole-road test share: the work
// folder they are handed, the dialogs answered from a queue, the error
// reports collected, and the clicks and typing of a user.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QLineEdit>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

// Readable failures: gtest finds this through QString's namespace.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace quillane::road {

// The work folder named on the step's command line.
const QDir& WorkFolder();

class StepTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static QString Path(const char* relative) { return WorkFolder().filePath(QString::fromLatin1(relative)); }

  // Queues the answer of the dialog that the click opens, then clicks.
  void ClickWithAnswer(QAbstractButton* button, const QString& answer);
  static void Click(QAbstractButton* button);
  // Replaces the box's text key by key, as a user would.
  static void Type(QLineEdit* edit, const QString& text);

  std::deque<QString> answers;
  QStringList reports;
};

}  // namespace quillane::road
