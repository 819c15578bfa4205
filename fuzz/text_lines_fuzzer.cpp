// Splits arbitrary bytes into text lines and checks the rule's promises:
// no line holds a NUL or a line end, the written size is what TextLinesSize
// says, and lines written and read again come back unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/stream.h"
#include "formats/text_lines.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> lines = quillane::ReadTextLines({data, size});
  size_t text_bytes = 0;
  for (const std::string& line : lines) {
    FUZZ_CHECK(line.find_first_of(std::string("\0\r\n", 3)) == std::string::npos);
    text_bytes += line.size();
  }
  // Every byte before the first NUL is either in a line or a line end.
  const size_t text_end = static_cast<size_t>(std::find(data, data + size, uint8_t{0}) - data);
  FUZZ_CHECK(text_bytes <= text_end);
  FUZZ_CHECK(lines.empty() == (text_end == 0));

  quillane::MemoryStream out;
  quillane::WriteTextLines(lines, out);
  FUZZ_CHECK(out.Size() == quillane::TextLinesSize(lines));
  FUZZ_CHECK(quillane::ReadTextLines(out.bytes()) == lines);
  return 0;
}
