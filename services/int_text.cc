/*
 * Turns text into a 32-bit integer and back. The reading moves one index over blanks, sign and
 * digits, and the first character that does not fit ends it through fail_at with that index. The
 * writing builds the digits from the lowest up, and int_to_field pads the result.
 */
#include "services/int_text.h"

namespace {

constexpr char kBlank = ' ';

int hex_digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

IntConversion fail_at(std::size_t index) {
  return {0, static_cast<std::uint16_t>(index + 1)};
}

}  // namespace

IntConversion text_to_int(std::string_view text) {
  std::size_t p = 0;
  while (p < text.size() && text[p] == kBlank) ++p;
  if (p == text.size()) return fail_at(p);

  bool negative = false;
  if (text[p] == '+' || text[p] == '-') {
    negative = text[p] == '-';
    ++p;
    if (p == text.size()) return fail_at(p);
  }

  // The value is gathered unsigned so that the hexadecimal form can fill all
  // 32 bits and the final negation wraps modulo 2^32 without overflow.
  std::uint32_t value = 0;
  if (text[p] == '$') {
    ++p;
    if (p == text.size()) return fail_at(p);
    for (; p < text.size(); ++p) {
      int digit = hex_digit_value(static_cast<unsigned char>(text[p]));
      // A value with any of its top four bits set has no room for another digit. Leading zeros do
      // not count: "$000000001" passes, while "$100000000" fails at its ninth digit, position 10.
      if (digit < 0 || (value >> 28) != 0) return fail_at(p);
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
  } else {
    for (; p < text.size(); ++p) {
      unsigned char c = static_cast<unsigned char>(text[p]);
      if (c < '0' || c > '9') return fail_at(p);
      std::uint64_t next = std::uint64_t{value} * 10 + (c - '0');
      // The limit holds before the sign is applied, so "-2147483648" fails at position 11 although
      // int_to_text can write it.
      if (next > 2147483647u) return fail_at(p);
      value = static_cast<std::uint32_t>(next);
    }
  }
  if (negative) value = 0u - value;
  return {static_cast<std::int32_t>(value), 0};
}

std::string int_to_text(std::int32_t value) {
  // Work on the magnitude as unsigned so that -2147483648 has one.
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value)
                                      : static_cast<std::uint32_t>(value);
  std::string digits;
  // The body runs once even for zero, which gives "0".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits.insert(digits.begin(), '-');
  return digits;
}

std::string int_to_field(std::int32_t value, std::int16_t width) {
  std::string text = int_to_text(value);
  // A zero or negative width fails this test, so the cast below sees only positive widths.
  if (width > static_cast<int>(text.size())) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), kBlank);
  }
  return text;
}
