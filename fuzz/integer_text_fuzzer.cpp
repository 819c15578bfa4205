// Feeds arbitrary text to the composer's number rules and checks what they
// promise: a value read back from its decimal text is the same value, the
// number boxes' rule stays within 0..255 or keeps the held number, and the
// error form agrees with the optional form. A second, plainly written reading
// of the rule serves as the oracle for the value itself.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "composer/integer_text.h"
#include "formats/errors.h"
#include "fuzz/fuzz_check.h"

namespace {

// The value of digits in base (10 or 16), or nullopt for no digits or a
// character that is not one; values past 2^33 stop counting.
std::optional<int64_t> DigitsValue(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    value = std::min<int64_t>(value * base + d, int64_t{1} << 33);
  }
  return value;
}

std::optional<int32_t> Oracle(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  text.remove_prefix(first);
  for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (text.substr(0, prefix.size()) != prefix) continue;
    const auto v = DigitsValue(text.substr(prefix.size()), 16);
    if (!v || *v > 0xFFFFFFFF) return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(*v));
  }
  const bool negative = text.front() == '-';
  if (text.front() == '+' || negative) text.remove_prefix(1);
  const auto v = DigitsValue(text, 10);
  if (!v) return std::nullopt;
  const int64_t signed_value = negative ? -*v : *v;
  if (signed_value < INT32_MIN || signed_value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(signed_value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<int32_t> value = quillane::ParseIntegerText(text);
  FUZZ_CHECK(value == Oracle(text));

  constexpr int32_t kHeld = 77;
  const int32_t field = quillane::ReadNumberField(text, kHeld);
  if (value) {
    FUZZ_CHECK(quillane::ParseIntegerText(quillane::DecimalText(*value)) == value);
    FUZZ_CHECK(field == (*value < 0 ? 0 : *value > 255 ? 255 : *value));
    FUZZ_CHECK(quillane::IntegerTextValue(text) == *value);
    // Nothing may follow the digits, and only spaces may lead.
    FUZZ_CHECK(!text.empty() && text.back() != ' ');
  } else {
    FUZZ_CHECK(field == kHeld);
    bool raised = false;
    try {
      quillane::IntegerTextValue(text);
    } catch (const quillane::NotAnIntegerError&) {
      raised = true;
    }
    FUZZ_CHECK(raised);
  }
  return 0;
}
