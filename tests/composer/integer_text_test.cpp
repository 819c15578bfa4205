/*
 * Checks three integer-text readers against tables of inputs. ParseIntegerText gives an optional
 * 32-bit value, IntegerTextValue raises NotAnIntegerError quoting the text, and ReadNumberField
 * limits a good value or falls back to the held one. Each table becomes one named test per row.
 */
#include "composer/integer_text.h"

#include <gtest/gtest.h>

#include <optional>

#include "formats/errors.h"

namespace quillane {
namespace {

struct IntegerCase {
  const char* name;
  const char* text;
  std::optional<int32_t> value;  // nullopt: not an integer text
};

// A short name so that the rejected rows line up in the table.
constexpr auto kNot = std::nullopt;

// The rows define the forms: leading spaces but never tabs, then one sign with decimal digits, or
// a hex prefix ($, x, X, 0x, 0X) with no sign, and nothing trailing. Decimal must fit int32, but
// hex takes any 32 bits as two's complement, so $FFFFFFFF gives -1 and $100000000 is refused.
const IntegerCase kIntegerCases[] = {
    {"plain", "42", 42},
    {"zero", "0", 0},
    {"minus_zero", "-0", 0},
    {"plus", "+7", 7},
    {"minus", "-7", -7},
    {"leading_zeros", "007", 7},
    {"many_leading_zeros", "000000000000000000000000000012", 12},
    {"leading_spaces", "   5", 5},
    {"spaces_then_sign", "  -5", -5},
    {"int_max", "2147483647", 2147483647},
    {"int_min", "-2147483648", INT32_MIN},
    {"past_int_max", "2147483648", kNot},
    {"past_int_min", "-2147483649", kNot},
    {"far_past", "99999999999999999999", kNot},
    {"dollar_hex", "$1F", 31},
    {"dollar_lower", "$ff", 255},
    {"x_hex", "x10", 16},
    {"big_x_hex", "X10", 16},
    {"zero_x_hex", "0x1f", 31},
    {"zero_big_x_hex", "0X1F", 31},
    {"hex_all_ones_is_minus_one", "$FFFFFFFF", -1},
    {"hex_top_bit", "$80000000", INT32_MIN},
    {"hex_leading_zeros", "$000000001", 1},
    {"hex_past_32_bits", "$100000000", kNot},
    {"spaces_then_hex", "  $10", 16},
    {"empty", "", kNot},
    {"spaces_alone", "   ", kNot},
    {"sign_alone", "-", kNot},
    {"plus_alone", "+", kNot},
    {"dollar_alone", "$", kNot},
    {"zero_x_alone", "0x", kNot},
    {"x_alone", "x", kNot},
    {"sign_before_prefix", "-0x10", kNot},
    {"plus_before_dollar", "+$10", kNot},
    {"two_signs", "--5", kNot},
    {"space_after_sign", "- 5", kNot},
    {"trailing_space", "5 ", kNot},
    {"trailing_letter", "12a", kNot},
    {"letters", "abc", kNot},
    {"hex_digit_without_prefix", "1F", kNot},
    {"bad_hex_digit", "$1G", kNot},
    {"leading_tab", "\t5", kNot},
    {"double_zero_x", "00x10", kNot},
    {"decimal_point", "1.0", kNot},
    {"full_width_digit", "\xEF\xBC\x95", kNot},  // U+FF15, a wide 5
};

class IntegerTextTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerTextTest, ParsesExactlyTheIntegerForms) {
  const IntegerCase& c = GetParam();
  // Comparing optionals checks rejection and value at once; the streamed text names the input when
  // a row fails.
  EXPECT_EQ(ParseIntegerText(c.text), c.value) << "text: \"" << c.text << "\"";
}

// Row names become test names, so each must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Forms, IntegerTextTest, testing::ValuesIn(kIntegerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A good text gives the parsed value; a rejected one throws, and the message keeps the text
// exactly as typed, trailing space included.
TEST(IntegerTextValueTest, BadTextRaisesWithTheTextAsTyped) {
  EXPECT_EQ(IntegerTextValue(" $10"), 16);
  try {
    IntegerTextValue("12 ");
    FAIL() << "no error";
  } catch (const NotAnIntegerError& e) {
    EXPECT_STREQ(e.what(), "'12 ' は整数ではありません");
  }
}

struct FieldCase {
  const char* name;
  const char* text;
  int32_t held;
  int32_t result;
};

// As these rows show, a parsed value is limited to 0..255 (300 gives 255, while -7 and $FFFFFFFF
// give 0), and any rejected text returns held unchanged.
const FieldCase kFieldCases[] = {
    {"in_range", "12", 3, 12},
    {"above_limited", "300", 3, 255},
    {"below_limited", "-7", 3, 0},
    {"int_min_limited", "-2147483648", 3, 0},
    {"leading_zeros", "007", 3, 7},
    {"hex", "$1F", 3, 31},
    {"hex_all_ones_is_negative", "$FFFFFFFF", 3, 0},
    {"leading_space", " 5", 3, 5},
    {"trailing_space_keeps_held", "5 ", 3, 3},
    {"empty_keeps_held", "", 12, 12},
    {"out_of_range_keeps_held", "2147483648", 12, 12},
};

class ReadNumberFieldTest : public testing::TestWithParam<FieldCase> {};

TEST_P(ReadNumberFieldTest, LimitsOrKeepsHeld) {
  const FieldCase& c = GetParam();
  EXPECT_EQ(ReadNumberField(c.text, c.held), c.result);
}

INSTANTIATE_TEST_SUITE_P(Boxes, ReadNumberFieldTest, testing::ValuesIn(kFieldCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillane
