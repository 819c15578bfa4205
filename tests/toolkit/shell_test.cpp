/*
 * Tests the shell helpers: DecodeShiftJis turning code page 932 bytes into Unicode,
 * OutsideTargetUrl and OpenOutsideTarget turning a line of text into a URL for the desktop,
 * ExecutablePath, and the CurrentFolder and SetCurrentFolder pair. Tests that touch the current
 * folder run in InTemporaryFolder, which switches to a fresh temporary folder and back.
 * OpenOutsideTargetTest swaps in an open recorder, so nothing is actually opened.
 */
#include "toolkit/shell.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <filesystem>

namespace quillane::toolkit {
namespace {

// string_view keeps embedded bytes and an exact length, and unicode holds the expected text as
// UTF-8.
struct DecodeCase {
  const char* name;
  std::string_view shift_jis;
  const char* unicode;  // UTF-8
};

TEST(DecodeShiftJis, DecodesCodePage932) {
  const DecodeCase cases[] = {
      {"ascii", "Quillane 0.02", "Quillane 0.02"},
      {"katakana", "\x83\x79\x81\x5B\x83\x57", "ページ"},
      {"kanji and hiragana", "\x96\xDF\x82\xE8\x82\xDC\x82\xB7\x81\x44", "戻ります．"},
      {"half-width katakana", "\xB1\xB2", "ｱｲ"},
      {"a backslash stays a backslash", "a\\b", "a\\b"},
      {"trail byte that looks like a backslash", "\x95\x5C", "表"},
      {"code page 932's own row 13", "\x87\x40", "①"},
      {"code page 932's wave dash", "\x81\x60", "～"},
      {"empty", "", ""},
  };
  for (const DecodeCase& c : cases)
    EXPECT_EQ(DecodeShiftJis(c.shift_jis), QString::fromUtf8(c.unicode)) << c.name;
}

TEST(DecodeShiftJis, BytesThatDoNotConvertShowAsReplacementCharacters) {
  // Each byte that cannot start or complete a character yields one replacement character. Decoding
  // resumes at the next byte, so a following space or valid character still comes out.
  const DecodeCase cases[] = {
      {"lead byte cut off by the end", "ab\x82", "ab\uFFFD"},
      {"byte that is no character", "\xFF" "A", "\uFFFD" "A"},
      {"lead byte before a space", "\x82 B", "\uFFFD B"},
      {"two bad bytes, two marks", "\xFD\xFE\x82\xA0", "\uFFFD\uFFFDあ"},
  };
  for (const DecodeCase& c : cases)
    EXPECT_EQ(DecodeShiftJis(c.shift_jis), QString::fromUtf8(c.unicode)) << c.name;
}

TEST(DecodeShiftJis, LongTextsComeOutWhole) {
  // 5000 two-byte characters plus one bad byte make 10001 bytes. They must decode to exactly 5001
  // characters, so nothing is lost or doubled on long input.
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += "\x82\xA0";  // あ
  bytes += "\xFF";
  const QString text = DecodeShiftJis(bytes);
  ASSERT_EQ(text.size(), 5001);
  EXPECT_EQ(text.count(QChar(0x3042)), 5000);
  EXPECT_EQ(text.back(), QChar(QChar::ReplacementCharacter));
}

// Runs a test in a fresh current folder and goes back afterwards.
class InTemporaryFolder : public testing::Test {
 protected:
  void SetUp() override {
    // The previous folder is saved before the asserts, so TearDown can restore it even when SetUp
    // fails.
    previous_ = CurrentFolder();
    ASSERT_TRUE(folder_.isValid());
    ASSERT_TRUE(SetCurrentFolder(ToLocalPath(folder_.path())));
  }
  void TearDown() override { SetCurrentFolder(previous_); }
  // canonicalPath resolves links and dot parts, so comparisons with paths built from the current
  // folder do not depend on how the temporary path is spelled.
  QString Folder() const { return QDir(folder_.path()).canonicalPath(); }

 private:
  std::string previous_;
  QTemporaryDir folder_;
};

struct UrlCase {
  const char* name;
  const char* text;
  const char* url;  // "{cwd}" stands for the current folder
};

using OutsideTargetUrlTest = InTemporaryFolder;

TEST_F(OutsideTargetUrlTest, SchemesGoAsUrlsEverythingElseAsLocalFiles) {
  // A one-letter scheme counts as a file name, and a colon after a slash makes no scheme. Relative
  // names become file URLs under the current folder, with spaces percent-encoded.
  const UrlCase cases[] = {
      {"web page", "http://example.com/a.html", "http://example.com/a.html"},
      {"mail", "mailto:someone@example.com", "mailto:someone@example.com"},
      {"file url", "file:///tmp/x.txt", "file:///tmp/x.txt"},
      {"relative file", "notes.txt", "file://{cwd}/notes.txt"},
      {"relative path", "sub/a b.txt", "file://{cwd}/sub/a%20b.txt"},
      {"absolute path", "/usr/share/doc", "file:///usr/share/doc"},
      {"one letter before a colon is a name", "c:notes", "file://{cwd}/c:notes"},
      {"colon after a path", "a/b:c", "file://{cwd}/a/b:c"},
  };
  for (const UrlCase& c : cases) {
    QString expected = QString::fromUtf8(c.url);
    expected.replace(QStringLiteral("{cwd}"), Folder());
    // TolerantMode lets the expected text keep raw characters such as the colons in names.
    EXPECT_EQ(OutsideTargetUrl(QString::fromUtf8(c.text)), QUrl(expected, QUrl::TolerantMode))
        << c.name;
  }
  // An empty text gives an empty URL.
  EXPECT_TRUE(OutsideTargetUrl(QString()).isEmpty());
}

class OpenOutsideTargetTest : public InTemporaryFolder {
 protected:
  void SetUp() override {
    InTemporaryFolder::SetUp();
    // The recorder stands in for the desktop opener. TearDown clears it before the folder is
    // restored.
    SetOpenRecorder([this](const QUrl& url) { opened.push_back(url); });
  }
  void TearDown() override {
    SetOpenRecorder(nullptr);
    InTemporaryFolder::TearDown();
  }
  std::vector<QUrl> opened;
};

TEST_F(OpenOutsideTargetTest, AShiftJisLineReachesTheDesktopAsUnicode) {
  // OpenOutsideTarget takes raw Shift JIS bytes, which must be decoded before they become a local
  // path or a URL query.
  OpenOutsideTarget("\x83\x79\x81\x5B\x83\x57.html");  // ページ.html
  OpenOutsideTarget("http://example.com/?q=\x96\xDF\x82\xE8");
  OpenOutsideTarget("");

  ASSERT_EQ(opened.size(), 2u) << "an empty line opens nothing";
  EXPECT_EQ(opened[0].toLocalFile(), Folder() + QString::fromUtf8("/ページ.html"));
  EXPECT_EQ(opened[1].scheme(), QStringLiteral("http"));
  EXPECT_EQ(opened[1].query(QUrl::FullyDecoded), QString::fromUtf8("q=戻り"));
}

TEST(ExecutablePath, IsTheRunningProgram) {
  const std::string path = ExecutablePath();
  ASSERT_FALSE(path.empty());
  // equivalent compares the files themselves, so different spellings of the same path pass.
  // /proc/self/exe ties this check to Linux.
  EXPECT_TRUE(std::filesystem::equivalent(path, std::filesystem::read_symlink("/proc/self/exe")));
}

using CurrentFolderTest = InTemporaryFolder;

TEST_F(CurrentFolderTest, MovesAndRefusesAMissingFolder) {
  EXPECT_EQ(FromLocalPath(CurrentFolder()), Folder());
  // A non-ASCII folder name checks that ToLocalPath and CurrentFolder round-trip through the local
  // encoding.
  ASSERT_TRUE(QDir(Folder()).mkdir(QString::fromUtf8("内容")));
  const std::string inner = ToLocalPath(Folder() + QString::fromUtf8("/内容"));
  EXPECT_TRUE(SetCurrentFolder(inner));
  EXPECT_EQ(CurrentFolder(), inner);
  // Both refusals must leave the current folder unchanged.
  EXPECT_FALSE(SetCurrentFolder(inner + "/missing"));
  EXPECT_FALSE(SetCurrentFolder(""));
  EXPECT_EQ(CurrentFolder(), inner);
}

}  // namespace
}  // namespace quillane::toolkit
