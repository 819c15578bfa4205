#include "formats/text_lines.h"

#include <algorithm>

namespace quillane {
namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kLineEnd[2] = {kCr, kLf};

}  // namespace

std::vector<std::string> ReadTextLines(std::span<const uint8_t> bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  std::vector<std::string> lines;
  auto start = bytes.begin();
  while (start != end) {
    const auto stop = std::find_if(start, end, [](uint8_t b) { return b == kCr || b == kLf; });
    lines.emplace_back(start, stop);
    if (stop == end) break;
    start = stop + 1;
    if (*stop == kCr && start != end && *start == kLf) ++start;
  }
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

}  // namespace quillane
