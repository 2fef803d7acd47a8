// Random and broken keyboard input for the line editor on a real
// pseudo-terminal: whatever arrives, the run ends cleanly (a number, or 106
// for a token that is not one), in time, with the terminal's modes back.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/processes.h"
#include "tests/pty_session.h"
#include "tests/scratch_board.h"

namespace {

std::string random_keys(std::mt19937& random) {
  static const std::vector<std::string> pieces = {
      "\x1b[", "\x1bO", "\x1b[1;", "\x1b[[", "\x1b[15~", "\x1b", "\x1b\x1b", "\x04", "\x06", "\x01",
      "\x08", "\x7f", "\x13", "\x1a", "\x1c", "\x11", "\x16", "\x0f", "\t", "\n", " ", "-", "+", "$",
      "12", "9", "x", "\xe9", "\xff", "\x80", std::string(140, '7'), std::string(130, ' ')};
  std::uniform_int_distribution<int> count(0, 12);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string keys;
  for (int i = count(random); i > 0; --i) {
    if (pick(random) % 4 == 0) {
      char c = static_cast<char>(byte(random));
      if (c != '\x03' && c != '\r') keys += c;  // the break key and Enter come only where placed
    } else {
      keys += pieces[pick(random)];
    }
  }
  return keys;
}

TEST(EditorFuzz, RandomKeysNeverCrashOrHangTheConsole) {
  std::mt19937 random(1223);
  int numbers = 0;
  int refused = 0;
  for (int run = 0; run < 120; ++run) {
    std::string keys = random_keys(random);
    SCOPED_TRACE("run " + std::to_string(run));
    ScratchBoard board;
    PtySession session(board.dir(), tool_command("console_probe", {"read"}), 40, 8);
    ASSERT_TRUE(session.wait_for_text("Number:"));
    // The random line, then one that surely ends the probe: erase what is
    // left, answer 0.
    session.type(keys + "\r" + "\x01" "0\r" "\x01" "0\r");
    int status = session.wait_exit();
    ASSERT_TRUE(status == 0 || status == 106) << "status " << status << "\n" << session.screen_text();
    ++(status == 0 ? numbers : refused);
    EXPECT_TRUE(same_modes(session.modes(), session.modes_at_start()));
  }
  std::cout << "[ editor fuzz ] 120 random lines: " << numbers << " read as numbers, " << refused
            << " refused with 106" << std::endl;
}

}  // namespace
