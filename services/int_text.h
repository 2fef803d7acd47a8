// Conversion between signed 32-bit integers and text: the amounts on the
// command line, the numbers typed at a prompt and the numbers on the screens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The outcome of text_to_int: the value, and 0 or the 1-based position of the
// character that spoils the text (its length plus 1 when it ends too early).
struct IntConversion {
  std::int32_t value;
  std::uint16_t result_code;
};

// Reads leading blanks, an optional sign, then decimal digits or "$" and
// hexadecimal digits, and nothing after them. The value is 0 on failure.
IntConversion text_to_int(std::string_view text);

// The decimal text of value: a minus sign for negatives, no plus, no padding.
std::string int_to_text(std::int32_t value);

// int_to_text(value) right-aligned in a field of width characters, never cut.
std::string int_to_field(std::int32_t value, std::int16_t width);
