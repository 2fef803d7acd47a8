#include "services/params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Parameters = std::vector<std::string>;

TEST(SplitCommandText, SeparatesAtEveryControlCharacterAndBlank) {
  EXPECT_EQ(split_command_text(""), Parameters{});
  EXPECT_EQ(split_command_text("    "), Parameters{});
  EXPECT_EQ(split_command_text("  12\t  -3"), (Parameters{"12", "-3"}));
  EXPECT_EQ(split_command_text("\"a b\""), (Parameters{"\"a", "b\""}));
  EXPECT_EQ(split_command_text("a\x01" "b\x1f" "c\x7f" "d"), (Parameters{"a", "b", "c\x7f" "d"}));
  EXPECT_EQ(split_command_text("-x /y 'z"), (Parameters{"-x", "/y", "'z"}));
  EXPECT_EQ(split_command_text("\xff\xa0"), (Parameters{"\xff\xa0"}));
}

void set_arguments(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  set_program_parameters(static_cast<int>(argv.size()), argv.data());
}

TEST(ProgramParameters, JoinsArgumentsWithSingleBlanksAndSplitsThemAgain) {
  set_arguments({"VELL-OUT", "3", "a b", "", "150"});
  EXPECT_EQ(param_count(), 4);
  EXPECT_EQ(param_str(1), "3");
  EXPECT_EQ(param_str(2), "a");
  EXPECT_EQ(param_str(3), "b");
  EXPECT_EQ(param_str(4), "150");
  EXPECT_EQ(param_str(5), "");
  EXPECT_FALSE(param_str(0).empty());
}

TEST(ProgramParameters, SeesOnlyTheFirst127CharactersOfTheCommandText) {
  // 63 parameters "x" joined make 125 characters; the next one is cut to 1.
  std::vector<std::string> words{"Vellmsgs"};
  for (int i = 0; i < 63; ++i) words.push_back("x");
  words.push_back("12345");
  set_arguments(words);
  EXPECT_EQ(param_count(), 64);
  EXPECT_EQ(param_str(64), "1");
}

}  // namespace
