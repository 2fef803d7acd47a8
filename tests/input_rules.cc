/*
 * Each check runs the code under test on one text, works out the expected outcome separately and
 * reports the first disagreement. For numbers, read_number judges the whole text and, after a
 * refusal, the prefixes around the reported position, so one small parser settles both value and
 * place of failure. For command texts, the joined parameters must equal the text without its
 * separators, and their count the number of unbroken runs.
 */
#include "tests/input_rules.h"

#include <cstdint>
#include <vector>

#include "services/int_text.h"
#include "services/params.h"

namespace {

struct Reading {
  // True as well for an empty text, a lone "-" or a lone "$", which are not complete.
  bool viable;    // some continuation could still make a number of it
  bool complete;  // it is a number as it stands
  std::uint32_t pattern;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Blanks, an optional sign, then decimal digits up to 2147483647 or "$"
// and hexadecimal digits up to 32 bits.
Reading read_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  // Checked after each digit, so at most 32 bits and one digit more.
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; i < text.size(); ++i, ++digits) {
    int digit = hex ? hex_value(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return {false, false, 0};
    value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    // The limit applies before the sign, so "-2147483647" passes and "-2147483648" is refused.
    if (value > (hex ? 0xFFFFFFFFu : 2147483647u)) return {false, false, 0};
  }
  auto pattern = static_cast<std::uint32_t>(value);
  // Negation wraps modulo 2^32: "-1" and "$FFFFFFFF" both give 0xFFFFFFFF.
  if (negative) pattern = 0u - pattern;
  return {true, digits > 0, pattern};
}

}  // namespace

std::string check_number_rules(std::string_view text) {
  IntConversion got = text_to_int(text);
  Reading whole = read_number(text);
  if (whole.complete) {
    if (got.result_code != 0) return "a number was refused";
    if (static_cast<std::uint32_t>(got.value) != whole.pattern) return "wrong value";
    return "";
  }
  if (got.result_code == 0) return "a text that is no number was taken";
  if (got.value != 0) return "a refused text gave a value";
  std::size_t code = got.result_code;
  if (code < 1 || code > text.size() + 1) return "the position is outside the text";
  // The position counts from 1 and names the character that ends all hope of a number: "12x" must
  // give 3, as "12" is viable and "12x" is not. A text that merely stops too early, such as "-",
  // must give its length plus one, here 2.
  if (!read_number(text.substr(0, code - 1)).viable) return "the text fails before the position given";
  if (code <= text.size() && read_number(text.substr(0, code)).viable) return "the text does not fail at the position given";
  return "";
}

std::string check_splitting_rules(std::string_view text) {
  std::vector<std::string> got = split_command_text(text);
  std::string joined;
  for (const std::string& parameter : got) {
    if (parameter.empty()) return "an empty parameter";
    for (char c : parameter) {
      if (static_cast<unsigned char>(c) <= 32) return "a separator inside a parameter";
    }
    joined += parameter;
  }
  std::string kept;
  std::size_t runs = 0;
  bool in_run = false;
  for (char c : text) {
    // Without the cast, bytes from 128 up would be negative where char is signed, and pass for
    // separators.
    bool separator = static_cast<unsigned char>(c) <= 32;
    if (!separator) kept += c;
    // A run counts at its first character, so " a  bc " has two.
    if (!separator && !in_run) ++runs;
    in_run = !separator;
  }
  if (joined != kept) return "characters lost or gained";
  if (got.size() != runs) return "wrong number of parameters";
  return "";
}
