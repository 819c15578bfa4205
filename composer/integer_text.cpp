/*
 * Parses the texts of the number boxes. Leading spaces are skipped; then a hex prefix selects base
 * 16, and anything else is read as an optional sign followed by decimal digits. Both paths share
 * ParseDigits, which gives up as soon as the value passes its limit, so every accepted value fits
 * a 32-bit word. The box helpers build on ParseIntegerText: one throws on a bad text, and one
 * clamps the value or keeps the held number.
 */
#include "composer/integer_text.h"

#include <algorithm>

#include "formats/errors.h"

namespace quillane {
namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits in base 10 or 16 up to limit; nullopt for no digits, a non-digit
// or a value past limit. The running value never passes limit * 16 + 15, so
// leading zeros of any number cost nothing and nothing overflows.
std::optional<uint64_t> ParseDigits(std::string_view digits, int base, uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    const int d = HexDigitValue(c);
    if (d < 0 || d >= base) return std::nullopt;
    value = value * base + d;
    if (value > limit) return std::nullopt;
  }
  return value;
}

std::optional<int32_t> ParseHex(std::string_view digits) {
  const auto value = ParseDigits(digits, 16, UINT32_MAX);
  if (!value) return std::nullopt;
  // Hex digits are taken as a raw 32-bit word: "$FFFFFFFF" gives -1 and "$80000000" gives
  // INT32_MIN.
  return static_cast<int32_t>(static_cast<uint32_t>(*value));
}

std::optional<int32_t> ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // A minus sign allows one more than plus: "-2147483648" passes with a limit of 2^31 and is
  // negated in 64 bits before narrowing, while "+2147483648" fails.
  const uint64_t limit = negative ? uint64_t{1} << 31 : INT32_MAX;
  const auto value = ParseDigits(text, 10, limit);
  if (!value) return std::nullopt;
  const int64_t signed_value = negative ? -static_cast<int64_t>(*value)
                                        : static_cast<int64_t>(*value);
  return static_cast<int32_t>(signed_value);
}

}  // namespace

std::optional<int32_t> ParseIntegerText(std::string_view text) {
  // Only spaces are skipped. For an all-space text find_first_not_of gives npos, which min turns
  // into the whole length, so the text ends up empty and is rejected.
  text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
  if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X'))
    return ParseHex(text.substr(1));
  if (text.starts_with("0x") || text.starts_with("0X")) return ParseHex(text.substr(2));
  return ParseDecimal(text);
}

int32_t IntegerTextValue(std::string_view text) {
  const auto value = ParseIntegerText(text);
  if (!value) throw NotAnIntegerError(std::string(text));
  return *value;
}

int32_t ReadNumberField(std::string_view text, int32_t held) {
  const auto value = ParseIntegerText(text);
  if (!value) return held;
  // For example, "300" gives 255, "-5" gives 0, and "abc" keeps held.
  return std::max(std::min(*value, int32_t{255}), int32_t{0});
}

std::string DecimalText(int32_t value) { return std::to_string(value); }

}  // namespace quillane
