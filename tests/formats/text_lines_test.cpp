/*
 * Tests splitting raw text bytes into lines and writing lines back with CR LF after each one.
 * Every read case also checks that RewriteTextLines and RewrittenTextLinesSize give exactly what
 * reading then writing gives, so the three functions must agree on every input. Written collects
 * WriteTextLines output through a memory stream.
 */
#include "formats/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/errors.h"
#include "formats/stream.h"

namespace quillane {
namespace {

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string Written(const std::vector<std::string>& lines) {
  MemoryStream out;
  WriteTextLines(lines, out);
  return std::string(out.bytes().begin(), out.bytes().end());
}

struct ReadCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

// CR, LF and CR LF each end a line, but LF CR counts as two ends, and a final line end adds no
// empty line. The first NUL ends the text, keeping any line text before it. Bytes above 0x7F, and
// a 0x5C trail byte, are kept as they are.
TEST(TextLinesTest, ReadSplitsAtEveryLineEnd) {
  const ReadCase cases[] = {
      {"empty text", "", {}},
      {"one line without end", "abc", {"abc"}},
      {"crlf at the end adds no line", "abc\r\n", {"abc"}},
      {"lf only", "a\nb\n", {"a", "b"}},
      {"cr only", "a\rb\r", {"a", "b"}},
      {"lf cr is two ends", "a\n\rb", {"a", "", "b"}},
      {"cr cr lf", "a\r\r\nb", {"a", "", "b"}},
      {"blank lines inside stay", "a\r\n\r\n\r\nb", {"a", "", "", "b"}},
      {"a lone line end", "\r\n", {""}},
      {"two line ends", "\n\n", {"", ""}},
      {"nul ends the text", std::string("ab\r\ncd\0ef\r\ngh", 13), {"ab", "cd"}},
      {"nul at the start", std::string("\0abc", 4), {}},
      {"nul right after a line end", std::string("ab\n\0\n", 5), {"ab"}},
      {"cr before nul", std::string("ab\r\0\n", 5), {"ab"}},
      {"blanks are kept", " a \t\r\n  ", {" a \t", "  "}},
      // "表示" in Shift-JIS: lead bytes 0x95 0x5C (0x5C is '\') stay as bytes.
      {"shift-jis bytes untouched", "\x95\x5C\x8E\xA6\r\n", {"\x95\x5C\x8E\xA6"}},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(ReadTextLines(Bytes(c.bytes)), c.lines) << c.name;
    // Rewriting straight from the bytes gives what reading and writing give.
    MemoryStream rewritten;
    RewriteTextLines(Bytes(c.bytes), rewritten);
    const std::string expected = Written(c.lines);
    EXPECT_EQ(std::string(rewritten.bytes().begin(), rewritten.bytes().end()), expected)
        << c.name;
    EXPECT_EQ(RewrittenTextLinesSize(Bytes(c.bytes)), static_cast<int64_t>(expected.size()))
        << c.name;
  }
}

// The count caps how many lines are returned: 0 gives none, and a count above the four lines
// present gives all four.
TEST(TextLinesTest, ReadTakesAtMostTheLinesAskedFor) {
  const std::string text = "a\r\n\nb\rc";
  EXPECT_EQ(ReadTextLines(Bytes(text), 0), (std::vector<std::string>{}));
  EXPECT_EQ(ReadTextLines(Bytes(text), 2), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(ReadTextLines(Bytes(text), 4), (std::vector<std::string>{"a", "", "b", "c"}));
  EXPECT_EQ(ReadTextLines(Bytes(text), 9), (std::vector<std::string>{"a", "", "b", "c"}));
}

// Every line, empty ones included, gets CR LF, so the size is the total of the line lengths plus 2
// per line: 1 + 0 + 1 + 3 * 2 = 8.
TEST(TextLinesTest, WritePutsCrLfAfterEveryLine) {
  EXPECT_EQ(Written({}), "");
  EXPECT_EQ(Written({""}), "\r\n");
  EXPECT_EQ(Written({"abc"}), "abc\r\n");
  EXPECT_EQ(Written({"a", "", "b"}), "a\r\n\r\nb\r\n");
  EXPECT_EQ(TextLinesSize(std::vector<std::string>{"a", "", "b"}), 8);
  EXPECT_EQ(TextLinesSize(std::vector<std::string>{}), 0);
}

// Every kind of line end becomes CR LF, and "five" after the NUL is lost; text written this way is
// unchanged by another read and write.
TEST(TextLinesTest, ReadAndWriteBackNormalisesLineEnds) {
  const std::string text = std::string("one\rtwo\nthree\r\n\nfour\0five", 25);
  const std::string back = Written(ReadTextLines(Bytes(text)));
  EXPECT_EQ(back, "one\r\ntwo\r\nthree\r\n\r\nfour\r\n");
  // Written text reads back to the same lines.
  EXPECT_EQ(Written(ReadTextLines(Bytes(back))), back);
}

// With a 4-byte cap, the first line "abc" plus CR LF already needs 5 bytes, so both writers throw
// MemoryStreamError.
TEST(TextLinesTest, WriteReportsAFullDestination) {
  MemoryStream out(4);
  EXPECT_THROW(WriteTextLines(std::vector<std::string>{"abc", "d"}, out), MemoryStreamError);
  MemoryStream rewritten(4);
  EXPECT_THROW(RewriteTextLines(Bytes("abc\nd"), rewritten), MemoryStreamError);
}

}  // namespace
}  // namespace quillane
