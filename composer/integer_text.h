// The forms in which the composer reads and writes its number boxes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillane {

// An integer text: leading spaces (no other blank), then either an optional
// "+" or "-" and decimal digits within the signed 32-bit range, or, with no
// sign, a prefix "$", "x", "X", "0x" or "0X" and hexadecimal digits of at
// most 32 bits, taken as a two's-complement word. Nothing may follow the
// digits. Anything else, a trailing space included, gives nullopt.
std::optional<int32_t> ParseIntegerText(std::string_view text);

// ParseIntegerText, or NotAnIntegerError carrying text as typed.
int32_t IntegerTextValue(std::string_view text);

// The rule of the slot and link number boxes: an integer text limited to
// 0..255, or held when the text is not an integer text.
int32_t ReadNumberField(std::string_view text, int32_t held);

// Digits with "-" ahead of a negative value; no plus, no leading zeros.
std::string DecimalText(int32_t value);

}  // namespace quillane
