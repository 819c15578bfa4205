// Text lines: the one rule by which every text inside our files is read and
// written. Lines are bytes in the file's code page (Shift-JIS for our own
// texts); nothing is converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "formats/stream.h"

namespace quillane {

inline constexpr size_t kAllTextLines = std::numeric_limits<size_t>::max();

// Splits bytes into lines. The text ends at the first NUL byte or at the end
// of the data; a line ends at CR LF, at a CR not followed by LF, or at an LF
// (so LF CR is two line ends). A last line without a line end is still a
// line; a line end at the very end adds no empty line; no text, no lines.
// Bytes 0, 10 and 13 never occur inside a Shift-JIS double-byte character, so
// the split is safe on bytes. Only the first max_lines lines are taken; the
// text after them is not looked at, so a reader that needs a few lines holds
// no more than those.
std::vector<std::string> ReadTextLines(std::span<const uint8_t> bytes,
                                       size_t max_lines = kAllTextLines);

// Writes every line followed by CR LF, the last one included; no lines give
// no bytes. WriteError (or MemoryStreamError) when out does not take them.
void WriteTextLines(std::span<const std::string> lines, Stream& out);

// The number of bytes WriteTextLines puts out for lines.
int64_t TextLinesSize(std::span<const std::string> lines);

// Writes the text lines of bytes back as WriteTextLines writes them, line by
// line, without holding them: a text of many short lines costs no more than
// its own bytes. Errors as WriteTextLines.
void RewriteTextLines(std::span<const uint8_t> bytes, Stream& out);

// The number of bytes RewriteTextLines puts out for bytes.
int64_t RewrittenTextLinesSize(std::span<const uint8_t> bytes);

}  // namespace quillane
