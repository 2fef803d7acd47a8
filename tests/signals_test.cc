// Signals that end a run at awkward moments: the terminal comes back as it
// was, and only with the sequences the terminal takes.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/harness.h"

namespace {

const std::string kQuestion = "Amount to add to the above total:";

TEST(Signals, ASigtermRightAfterTheRawModeChangeStillGivesTheModesBack) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes());
  // Under a pseudo-terminal the tool takes the terminal, so the count is
  // taken there too.
  std::string trace = board.path("ioctl.trace");
  {
    PtySession counting(board.dir(), under_strace({"-e", "trace=ioctl"}, tool_command("Vellmsgs", {"1"}), trace));
    ASSERT_EQ(counting.wait_exit(), 0);
  }
  std::ifstream lines(trace);
  std::string line;
  int n = 0;
  int raw_call = 0;
  while (raw_call == 0 && std::getline(lines, line)) {
    if (line.find("ioctl(") == std::string::npos) continue;
    ++n;
    if (line.find("TCSETS") != std::string::npos) raw_call = n;
  }
  ASSERT_GT(raw_call, 0) << "no mode change seen";

  // The same call held for two seconds after the modes changed: a SIGTERM
  // lands between the change and anything after it.
  PtySession session(board.dir(),
                     under_strace({"-e", "trace=ioctl", "-e",
                                   "inject=ioctl:delay_exit=2000000:when=" + std::to_string(raw_call)},
                                  tool_command("Vellmsgs")));
  ASSERT_TRUE(session.wait_until([&] { return !same_modes(session.modes(), session.modes_at_start()); }))
      << "the modes never changed";
  pid_t tool = child_of(session.pid());
  ASSERT_GT(tool, 0);
  kill(tool, SIGTERM);
  EXPECT_EQ(session.wait_exit(), 128 + SIGTERM);
  EXPECT_TRUE(same_modes(session.modes(), session.modes_at_start())) << "terminal left raw";
}

TEST(Signals, AnEndingSignalSendsOnlyWhatTheTerminalTakes) {
  struct Case {
    const char* setting;
    std::regex forbidden;
  };
  const Case cases[] = {
      {"TERM=dumb", std::regex("\x1b")},
      {"NO_COLOR=1", std::regex("\x1b\\[[0-9;]*m")},
  };
  for (const Case& c : cases) {
    for (int signal_number : {SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.setting) + ", signal " + std::to_string(signal_number));
      ScratchBoard board;
      board.write("Status.Dat", status_record_bytes());
      PtySession session(board.dir(), tool_command("Vellmsgs"), 80, 25, {c.setting});
      ASSERT_TRUE(session.wait_for_text(kQuestion)) << session.screen_text();
      session.send_signal(signal_number);
      EXPECT_EQ(session.wait_exit(), 128 + signal_number);
      EXPECT_FALSE(std::regex_search(session.raw_output(), c.forbidden)) << session.raw_output();
      EXPECT_TRUE(same_modes(session.modes(), session.modes_at_start()));
    }
  }
}

}  // namespace
