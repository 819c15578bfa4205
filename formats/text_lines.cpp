/*
 * Splits bytes into text lines through one template and builds on it: reading lines into strings,
 * writing string lines each ended with CR LF, and streaming the split lines straight to a stream.
 * The two size functions count exactly what their writers put out, two bytes for every line end.
 */
#include "formats/text_lines.h"

#include <algorithm>

namespace quillane {
namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kLineEnd[2] = {kCr, kLf};

using Bytes = std::span<const uint8_t>;

// Calls line(first, last) for each of the first max_lines text lines of
// bytes, in order. Every reader and writer of text lines splits here.
template <typename LineFn>
void ForEachTextLine(Bytes bytes, size_t max_lines, LineFn line) {
  // With no NUL the whole span is text; bytes past the first NUL are never read.
  const uint8_t* const end = std::find(bytes.data(), bytes.data() + bytes.size(), uint8_t{0});
  const uint8_t* start = bytes.data();
  // Reaching end ends the loop, so a line end as the last byte adds no empty line: "a\r\n" gives
  // just "a".
  for (size_t count = 0; start != end && count < max_lines; ++count) {
    const auto stop = std::find_if(start, end, [](uint8_t b) { return b == kCr || b == kLf; });
    line(start, stop);
    if (stop == end) break;
    start = stop + 1;
    // Only a CR right before an LF joins it into one end; "a\n\rb" gives "a", "", "b".
    if (*stop == kCr && start != end && *start == kLf) ++start;
  }
}

}  // namespace

std::vector<std::string> ReadTextLines(Bytes bytes, size_t max_lines) {
  std::vector<std::string> lines;
  ForEachTextLine(bytes, max_lines, [&](const uint8_t* first, const uint8_t* last) {
    lines.emplace_back(first, last);
  });
  return lines;
}

void WriteTextLines(std::span<const std::string> lines, Stream& out) {
  for (const std::string& line : lines) {
    out.WriteBuffer(line.data(), line.size());
    out.WriteBuffer(kLineEnd, sizeof kLineEnd);
  }
}

int64_t TextLinesSize(std::span<const std::string> lines) {
  int64_t size = 0;
  for (const std::string& line : lines) size += static_cast<int64_t>(line.size()) + 2;
  return size;
}

void RewriteTextLines(Bytes bytes, Stream& out) {
  ForEachTextLine(bytes, kAllTextLines, [&](const uint8_t* first, const uint8_t* last) {
    out.WriteBuffer(first, static_cast<size_t>(last - first));
    out.WriteBuffer(kLineEnd, sizeof kLineEnd);
  });
}

int64_t RewrittenTextLinesSize(Bytes bytes) {
  int64_t size = 0;
  ForEachTextLine(bytes, kAllTextLines, [&](const uint8_t* first, const uint8_t* last) {
    size += (last - first) + 2;
  });
  return size;
}

}  // namespace quillane
