/*
 * Draws the banner with a fixed clock reading and checks the text and colours found in the screen
 * writer's pending bytes. banner_lines_at sets up the tool, clock and screen and draws;
 * banner_lines then splits the bytes into lines of coloured characters, and palette_of turns their
 * colour codes back into palette numbers.
 */
#include "tally/banner.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "services/random_colour.h"
#include "services/screen_writer.h"
#include "tally/run_state.h"

namespace {

ClockReading midnight() { return {0, 0, 0, 0}; }

struct ShownChar {
  char ch;
  int sgr;  // the last foreground code sent before it
};

// The characters of the banner's lines with their colours, read back from
// the bytes the screen writer made.
std::vector<std::vector<ShownChar>> banner_lines() {
  std::vector<std::vector<ShownChar>> lines(1);
  const std::string& bytes = screen_pending_bytes();
  // 39 is the terminal's default foreground, in force until the first colour sequence.
  int sgr = 39;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b') {
      std::size_t end = bytes.find_first_of("mJH", i);
      // Skips the escape character and the bracket after it. Of a body such as 0;1;34 the last
      // number, 34, is kept; without a semicolon rfind gives npos, and adding 1 wraps to 0, so the
      // whole body is read.
      std::string body = bytes.substr(i + 2, end - i - 2);
      if (bytes[end] == 'm') sgr = std::stoi(body.substr(body.rfind(';') + 1));
      i = end;
    } else if (bytes[i] == '\n') {
      lines.emplace_back();
    } else if (bytes[i] != '\r') {
      lines.back().push_back({bytes[i], sgr});
    }
  }
  return lines;
}

// Finds the palette number by its place in the table: 34 gives 1 and 94 gives 9. A code not in it,
// such as 39, gives -1, which fails the range check on the rule lines.
int palette_of(int sgr) {
  const int ansi[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  for (int p = 0; p < 16; ++p) {
    if (ansi[p] == sgr) return p;
  }
  return -1;
}

// The banner's lines as it draws them at the time of day that reading
// gives.
std::vector<std::vector<ShownChar>> banner_lines_at(ClockReading (*reading)()) {
  tool = &downloads_profile;
  // The clock has to be replaced before show_banner, which seeds the colours from it, and is put
  // back afterwards for later tests.
  read_clock = reading;
  start_screen(80, 25, {true, true, true});
  show_banner();
  read_clock = read_system_clock;
  return banner_lines();
}

// The colours of the first rule line, the bracket's first.
std::vector<int> rule_colours_at(ClockReading (*reading)()) {
  auto lines = banner_lines_at(reading);
  std::vector<int> colours;
  for (const ShownChar& shown : lines.at(1)) colours.push_back(palette_of(shown.sgr));
  return colours;
}

// The readings differ from midnight in one field each. If the seed ignored a field, two rule lines
// would be equal and the set would hold fewer than five.
TEST(Banner, RuleColoursFollowTheTimeOfDayInEveryField) {
  ClockReading (*const readings[])() = {
      midnight,
      [] { return ClockReading{0, 0, 0, 1}; },
      [] { return ClockReading{0, 0, 1, 0}; },
      [] { return ClockReading{0, 1, 0, 0}; },
      [] { return ClockReading{1, 0, 0, 0}; },
  };
  std::set<std::vector<int>> drawn;
  for (auto reading : readings) drawn.insert(rule_colours_at(reading));
  EXPECT_EQ(drawn.size(), std::size(readings)) << "two times of day drew the same rule line";
}

TEST(Banner, DrawsRuleLinesInColoursFromTheClock) {
  auto lines = banner_lines_at(midnight);
  ASSERT_GE(lines.size(), 5u);

  std::string rule = "[";
  for (int i = 0; i < 38; ++i) rule += "-*";
  rule += "-]";
  for (int n : {1, 3}) {
    std::string text;
    for (const ShownChar& shown : lines[n]) text += shown.ch;
    EXPECT_EQ(text, rule);
    EXPECT_EQ(palette_of(lines[n].front().sgr), 1) << "bracket colour, line " << n;
    EXPECT_EQ(palette_of(lines[n].back().sgr), 1) << "bracket colour, line " << n;
    for (const ShownChar& shown : lines[n]) {
      int palette = palette_of(shown.sgr);
      EXPECT_TRUE(palette >= 1 && palette <= 14) << palette;
    }
  }
  std::vector<int> first_four;
  // Index 0 is the bracket, so the first four rule characters are 1 to 4.
  for (int i = 1; i <= 4; ++i) first_four.push_back(palette_of(lines[1][i].sgr));
  EXPECT_EQ(first_four, (std::vector<int>{13, 10, 5, 9}));
  EXPECT_EQ(palette_of(lines[0].front().sgr), 9);
  // Stops the test here if the line is too short for the index 13 read below.
  ASSERT_GT(lines[2].size(), 13u);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(lines[2][i].ch, ' ');
  EXPECT_EQ(palette_of(lines[2][13].sgr), 11);
  EXPECT_TRUE(lines[4].empty());  // the blank line under the banner
  start_screen(80, 25, {true, true, true});
}

}  // namespace
