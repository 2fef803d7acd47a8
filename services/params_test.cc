/*
 * Checks the splitting of command text, the way from an argument list to numbered parameters, and
 * the removal of the program's name from a Windows command line. The ProgramParameters tests share
 * the process-wide parameters, so each sets its own before it reads them.
 */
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
  // 0x7f lies above 32 and so stays inside its parameter. The literals are written in pieces
  // because a hex escape would otherwise swallow the letter after it, as in \x01b.
  EXPECT_EQ(split_command_text("a\x01" "b\x1f" "c\x7f" "d"), (Parameters{"a", "b", "c\x7f" "d"}));
  EXPECT_EQ(split_command_text("-x /y 'z"), (Parameters{"-x", "/y", "'z"}));
  // Bytes from 0x80 up are no separators, even where char is signed.
  EXPECT_EQ(split_command_text("\xff\xa0"), (Parameters{"\xff\xa0"}));
}

// The program's parameters as a POSIX system passes them, one by one.
void set_arguments(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  set_program_parameters(argv[0], joined_arguments(static_cast<int>(argv.size()), argv.data()));
}

TEST(ProgramParameters, JoinsArgumentsWithSingleBlanksAndSplitsThemAgain) {
  set_arguments({"VELL-OUT", "3", "a b", "", "150"});
  // The count matches the four arguments only by chance: "a b" becomes two parameters, and the
  // empty argument leaves just a second blank, which the split skips.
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
  // The blank joined before this word is character 126, so only its first digit still fits, as
  // character 127.
  words.push_back("12345");
  set_arguments(words);
  EXPECT_EQ(param_count(), 64);
  EXPECT_EQ(param_str(64), "1");
}

// The program's name on a Windows command line, quoted or not, and
// whatever follows it as it stands: its quotes stay in the parameters.
TEST(TextAfterProgramName, SkipsTheNameByTheWindowsRuleAndKeepsTheRest) {
  struct Case {
    std::string_view command_line;
    std::string_view text;
  };
  const Case cases[] = {
      {"Vellmsgs.exe 5", "5"},
      {"Vellmsgs 5", "5"},
      {"\"C:\\Board Tools\\Vellmsgs.exe\" 5", "5"},
      {"\"C:\\Board Tools\\Vellmsgs.exe\"5", "5"},
      {"\"Vellmsgs\" \"5\"", "\"5\""},
      {"VELL-OUT \t \"3\" \"150\" ", "\"3\" \"150\" "},
      {"C:\\Board\"Tools\\VELL-OUT.exe 3 150", "3 150"},
      {"Vellmsgs.exe\t\\\"5\\\"", "\\\"5\\\""},
      {"\"C:\\Board Tools\\Vellmsgs.exe 5", ""},
      {"Vellmsgs.exe", ""},
      {"Vellmsgs.exe   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_after_program_name(c.command_line), c.text) << c.command_line;
  }
  EXPECT_EQ(split_command_text(text_after_program_name("\"C:\\Board Tools\\VELL-OUT.exe\" \"3\" 150")),
            (Parameters{"\"3\"", "150"}));
}

TEST(ProgramParameters, SeesOnlyTheFirst127CharactersOfACommandLinesText) {
  std::string text(126, 'x');
  // The blank is character 127 and the 5 character 128, so the 5 is cut off and no second
  // parameter is left.
  text += " 5";
  set_program_parameters("Vellmsgs", text);
  EXPECT_EQ(param_count(), 1);
  EXPECT_EQ(param_str(1), std::string(126, 'x'));
}

}  // namespace
