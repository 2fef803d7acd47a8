// Many random and edge inputs for the number conversion and the command
// splitting, checked against the rules (run under the sanitizers).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/input_rules.h"

namespace {

// About one text in ten may run to 255 characters, the others to 16 at most. Each character comes
// from the alphabet, so that many texts come close to a number, except for about one in ten, which
// may be any byte, zero included.
std::string random_text(std::mt19937& random) {
  static const std::string alphabet = " +-$0123456789abcdefABCDEFgxz,.\t\n";
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> length(0, kind(random) == 0 ? 255 : 16);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string text;
  for (int i = length(random); i > 0; --i) {
    text += kind(random) == 0 ? static_cast<char>(byte(random)) : alphabet[pick(random)];
  }
  return text;
}

TEST(InputFuzz, RandomTextsFollowTheNumberAndSplittingRules) {
  // With a fixed seed and the same standard library every run draws the same texts, so a failure
  // can be repeated.
  std::mt19937 random(20261223);
  // The last text builds its zero byte by count, since a plain literal beginning with one would
  // convert to an empty string.
  const std::string edges[] = {"", " ", "$", "-$", "+", "2147483647", "2147483648", "-2147483648",
                               "$FFFFFFFF", "$100000000", std::string(255, '9'), std::string(255, ' '),
                               std::string(254, '0') + "1", "\x80\xff", std::string(1, '\0') + "1"};
  for (const std::string& text : edges) {
    EXPECT_EQ(check_number_rules(text), "") << '"' << text << '"';
    EXPECT_EQ(check_splitting_rules(text), "") << '"' << text << '"';
  }
  for (int i = 0; i < 200000; ++i) {
    std::string text = random_text(random);
    std::string broken = check_number_rules(text);
    ASSERT_EQ(broken, "") << '"' << text << '"';
    broken = check_splitting_rules(text);
    ASSERT_EQ(broken, "") << '"' << text << '"';
  }
}

}  // namespace
