/*
 * Pins down the conversions by fixed examples. A table drives text_to_int through accepted and
 * refused texts, checking value and position together, and the remaining tests cover bytes above
 * 127, the ends of the integer range and the padding.
 */
#include "services/int_text.h"

#include <gtest/gtest.h>

namespace {

struct ConversionCase {
  const char* text;
  std::int32_t value;
  std::uint16_t result_code;
};

TEST(TextToInt, FollowsTheSyntaxAndReportsTheSpoilingPosition) {
  // Positions count from 1: three blanks alone give 4, one past the end, and "12a" gives 3. The
  // two hexadecimal rows that reach -2147483648 show that this form fills all 32 bits, which the
  // decimal form may not.
  const ConversionCase cases[] = {
      {"", 0, 1},           {"   ", 0, 4},         {" 12", 12, 0},
      {"12 ", 0, 3},        {"\t5", 0, 1},         {"007", 7, 0},
      {"+7", 7, 0},         {"-7", -7, 0},         {"+", 0, 2},
      {"-", 0, 2},          {"$", 0, 2},           {"+$", 0, 3},
      {"$1f", 31, 0},       {"$1F", 31, 0},        {"$G", 0, 2},
      {"$-1", 0, 2},        {"$100000000", 0, 10}, {"$000000001", 1, 0},
      {"2147483647", 2147483647, 0},               {"2147483648", 0, 10},
      {"-2147483648", 0, 11},                      {"99999999999", 0, 10},
      {"70000", 70000, 0},  {"12a", 0, 3},         {"1,000", 0, 2},
      {"0x10", 0, 2},       {"1e3", 0, 2},         {"--5", 0, 2},
      {"+-5", 0, 2},        {"$7FFFFFFF", 2147483647, 0},
      {"$80000000", -2147483647 - 1, 0},           {"$FFFFFFFF", -1, 0},
      {"-$10", -16, 0},     {"-$80000000", -2147483647 - 1, 0},
      {"-2147483647", -2147483647, 0},             {"- 5", 0, 2},
  };
  for (const ConversionCase& c : cases) {
    IntConversion got = text_to_int(c.text);
    EXPECT_EQ(got.value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(got.result_code, c.result_code) << '"' << c.text << '"';
  }
}

TEST(TextToInt, EightBitCharactersSpoilTheText) {
  EXPECT_EQ(text_to_int("1\xB2").result_code, 2);
  // The literal is split because a hexadecimal escape would otherwise take the 1 as a further
  // digit.
  EXPECT_EQ(text_to_int("\xA0" "1").result_code, 1);
}

TEST(IntToText, WritesSignAndDigitsOnly) {
  EXPECT_EQ(int_to_text(0), "0");
  EXPECT_EQ(int_to_text(-5), "-5");
  EXPECT_EQ(int_to_text(2147483647), "2147483647");
  // Written as a subtraction because 2147483648 does not fit an int before the minus applies.
  EXPECT_EQ(int_to_text(-2147483647 - 1), "-2147483648");
}

TEST(IntToField, PadsOnTheLeftAndNeverCuts) {
  EXPECT_EQ(int_to_field(5, 4), "   5");
  EXPECT_EQ(int_to_field(-5, 4), "  -5");
  EXPECT_EQ(int_to_field(12345, 4), "12345");
  EXPECT_EQ(int_to_field(0, 0), "0");
  EXPECT_EQ(int_to_field(7, -3), "7");
  EXPECT_EQ(int_to_field(-2147483647 - 1, 0), "-2147483648");
}

}  // namespace
