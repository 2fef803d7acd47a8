// Signals that end a run at awkward moments: the terminal comes back as it
// was, and only with the sequences the terminal takes.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <vector>

#include "tests/processes.h"
#include "tests/pty_session.h"
#include "tests/scratch_board.h"

namespace {

const std::string kQuestion = "Amount to add to the above total:";
const std::string kFilesQuestion = "Number of files uploaded to add to the above total:";

// The number of the ioctl call in a run of argv on a terminal that is the
// first (first true) or the last change of the terminal's modes, counted
// from a run under strace.
int mode_change_call(const ScratchBoard& board, const std::vector<std::string>& argv, bool first) {
  std::string trace = board.path("ioctl.trace");
  {
    PtySession counting(board.dir(), under_strace({"-e", "trace=ioctl"}, argv, trace));
    if (counting.wait_exit() != 0) return 0;
  }
  std::ifstream lines(trace);
  std::string line;
  int n = 0;
  int found = 0;
  while (std::getline(lines, line)) {
    if (line.find("ioctl(") == std::string::npos) continue;
    ++n;
    if (line.find("TCSETS") != std::string::npos) {
      found = n;
      if (first) break;
    }
  }
  std::remove(trace.c_str());
  return found;
}

// Every signal that ends a process by default and may come from outside
// it, but those of the program's own faults and the real-time ones.
const std::vector<int> kEndingSignals{SIGTERM, SIGHUP,  SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,   SIGVTALRM,
                                      SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR,  SIGIO,   SIGSTKFLT, SIGABRT};

std::vector<int> real_time_signals() {
  std::vector<int> found;
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) found.push_back(signal_number);
  return found;
}

// At a prompt with an answer begun, each of the signals gives the
// terminal back and ends the run by that very signal, nothing saved.
void expect_each_ends_the_run_by_itself(const std::vector<int>& signals) {
  for (int signal_number : signals) {
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    ScratchBoard board;
    std::string before = status_record_bytes();
    board.write("Status.Dat", before);
    PtySession session(board.dir(), tool_command("Vellmsgs"));
    ASSERT_TRUE(session.wait_for_text(kQuestion)) << session.screen_text();
    session.type("4");
    ASSERT_TRUE(session.wait_for_text(kQuestion + "4"));
    session.send_signal(signal_number);
    EXPECT_EQ(session.wait_exit(), 128 + signal_number);
    // Ended by the signal itself, as the parent sees it: not an exit with
    // the same number.
    EXPECT_EQ(session.ending_signal(), signal_number);
    EXPECT_TRUE(same_modes(session.modes(), session.modes_at_start())) << "terminal left raw";
    EXPECT_TRUE(board.read("Status.Dat") == before);
  }
}

// Native only: it drives strace.
TEST(Signals, ASigtermRightAfterTheRawModeChangeStillGivesTheModesBack) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes());
  // Under a pseudo-terminal the tool takes the terminal, so the count is
  // taken there too.
  int raw_call = mode_change_call(board, tool_command("Vellmsgs", {"1"}), true);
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

TEST(Signals, EveryEndingSignalGivesTheTerminalBackThenEndsTheRunByThatSignal) {
  expect_each_ends_the_run_by_itself(kEndingSignals);
}

// Not under qemu: qemu-user keeps the first real-time signals for itself, so that
// those sent to it never reach the tool.
TEST(Signals, EveryRealTimeSignalGivesTheTerminalBackThenEndsTheRunByThatSignal) {
  expect_each_ends_the_run_by_itself(real_time_signals());
}

TEST(Signals, ASignalTheRunWasStartedWithIgnoredStaysIgnored) {
  // nohup, or a node's script that traps them: the run goes on.
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5442, 100}}));
  PtySession session(board.dir(),
                     in_shell("bash", "trap '' HUP QUIT USR2 IO RTMIN+1; exec \"$@\"", tool_command("Vellmsgs")));
  ASSERT_TRUE(session.wait_for_text(kQuestion)) << session.screen_text();
  for (int signal_number : {SIGHUP, SIGQUIT, SIGUSR2, SIGIO, SIGRTMIN + 1}) session.send_signal(signal_number);
  session.type("5\r");
  EXPECT_EQ(session.wait_exit(), 0) << session.screen_text();
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 105);
}

// A terminal that goes away while an answer is awaited (a closed window, a
// dropped connection) is a failing read: the run ends with the read fault,
// or by the hang-up signal where it is not ignored, and saves nothing.
TEST(Signals, AHangUpAtAPromptSavesNothing) {
  struct Case {
    const char* what;
    std::string script;
    int status;
  };
  const Case cases[] = {
      {"hang-up ignored", "trap '' HUP; exec \"$@\"", 161},
      {"hang-up at its default", "exec \"$@\"", 128 + SIGHUP},
      // No controlling terminal, the terminal as standard input: plain
      // input that went away, not plain input at its end.
      {"plain input from the terminal, hang-up ignored", "trap '' HUP; setsid -w \"$@\"", 161},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchBoard board;
    std::string before = status_record_bytes({{5452, 10}}, {{5458, 500}});
    board.write("Status.Dat", before);
    PtySession session(board.dir(), in_shell("sh", c.script, tool_command("VELL-OUT")));
    ASSERT_TRUE(session.wait_for_text(kFilesQuestion)) << session.screen_text();
    session.type("3\r");
    ASSERT_TRUE(session.wait_for_text("Number of Kbytes those 3 files"));
    session.type("15");
    ASSERT_TRUE(session.wait_for_text("total:15"));
    session.hang_up();
    EXPECT_EQ(session.wait_exit(), c.status);
    EXPECT_TRUE(board.read("Status.Dat") == before) << "a half-answered run was saved";
    EXPECT_EQ(board.names(), std::vector<std::string>{"Status.Dat"});
  }
}

// A terminal that the system has hung up (its session's leader gone, or
// vhangup) gives end of input to each read, where a closed window gives
// EIO: in raw mode that is a failing read too, never an empty answer.
// Native only: it drives strace.
TEST(Signals, ATerminalWhoseReadsGiveEndOfInputAtAPromptSavesNothing) {
  ScratchBoard board;
  std::string before = status_record_bytes({{5452, 10}}, {{5458, 500}});
  board.write("Status.Dat", before);
  // The keys "3", Enter, "1" and "5" are read; every read after them ends.
  PtySession session(board.dir(), under_strace({"-P", "/dev/tty", "-e", "trace=read", "-e",
                                                "inject=read:retval=0:when=5+"},
                                               tool_command("VELL-OUT")));
  ASSERT_TRUE(session.wait_for_text(kFilesQuestion)) << session.screen_text();
  session.type("3\r");
  ASSERT_TRUE(session.wait_for_text("Number of Kbytes those 3 files")) << session.screen_text();
  session.type("15");
  ASSERT_TRUE(session.wait_for_text("total:15")) << session.screen_text();
  session.type("0");
  EXPECT_EQ(session.wait_exit(), 161) << session.screen_text();
  EXPECT_TRUE(board.read("Status.Dat") == before) << "a half-answered run was saved";
  EXPECT_EQ(board.names(), std::vector<std::string>{"Status.Dat"});
}

// Once the save holds the board's lock, an ending signal lets it go to its
// end: the run ends with 0 and has saved, and no Status.Tmp stays behind.
// Native only: it drives strace.
TEST(Signals, AnEndingSignalOnceTheSaveHoldsTheLockWaitsForTheSavesEnd) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGUSR1}) {
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5442, 100}}));
    // The new record's file is held open for a while right after it is made.
    PtySession session(board.dir(), under_strace({"-P", "Status.Tmp", "-e", "inject=openat:delay_exit=1000000:when=1"},
                                                 tool_command("Vellmsgs", {"3"})));
    ASSERT_TRUE(session.wait_until([&] { return board.exists("Status.Tmp"); })) << session.screen_text();
    pid_t tool = child_of(session.pid());
    ASSERT_GT(tool, 0);
    kill(tool, signal_number);
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 103);
    EXPECT_EQ(board.names(), (std::vector<std::string>{"Status.Dat", "Status.Lck"}));
    EXPECT_TRUE(same_modes(session.modes(), session.modes_at_start()));
  }
}

// The same without a terminal (a script's or a node's batch run): the
// signals that end a process wait for the save's end there too.
// Native only: it drives strace.
TEST(Signals, WithoutATerminalAnEndingSignalOnceTheSaveHoldsTheLockWaitsForTheSavesEnd) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGQUIT, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5442, 100}}));
    // setsid: a session of its own, without a controlling terminal.
    PtySession session(board.dir(),
                       in_shell("sh", "exec setsid -w \"$@\" </dev/null >/dev/null",
                                under_strace({"-P", "Status.Tmp", "-e", "inject=openat:delay_exit=1000000:when=1"},
                                             tool_command("Vellmsgs", {"3"}))));
    ASSERT_TRUE(session.wait_until([&] { return board.exists("Status.Tmp"); }));
    pid_t tool = child_of(child_of(session.pid()));
    ASSERT_GT(tool, 0);
    kill(tool, signal_number);
    EXPECT_EQ(session.wait_exit(), 0);
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 103);
    EXPECT_EQ(board.names(), (std::vector<std::string>{"Status.Dat", "Status.Lck"}));
  }
}

// A signal that lands while the last change of modes is under way (that
// change is refused with EINTR as the signal comes, so that the handler
// runs before it is tried again): the handler gives the modes back all the
// same, at the usage screen's end and the not-found screen's.
// Native only: it drives strace.
TEST(Signals, ASignalDuringTheLastChangeOfModesStillGivesThemBack) {
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    bool status_file;
  };
  const Case cases[] = {
      {"the usage screen", tool_command("Vellmsgs", {"1", "2"}), true},
      {"the not-found screen", tool_command("Vellmsgs", {"1"}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchBoard board;
    if (c.status_file) board.write("Status.Dat", status_record_bytes());
    int last_call = mode_change_call(board, c.argv, false);
    ASSERT_GT(last_call, 0) << "no mode change seen";
    PtySession session(board.dir(), under_strace({"-e", "trace=ioctl", "-e",
                                                  "inject=ioctl:error=EINTR:signal=SIGTERM:when=" +
                                                      std::to_string(last_call)},
                                                 c.argv));
    EXPECT_EQ(session.wait_exit(), 128 + SIGTERM) << session.screen_text();
    EXPECT_TRUE(same_modes(session.modes(), session.modes_at_start())) << "terminal left raw";
  }
}

// A continue that comes after the run has given the terminal back for good
// (here while that last change of modes returns) must not make it raw again.
// Native only: it drives strace.
TEST(Signals, AContinueAfterTheLastRestoreLeavesTheTerminalAsFound) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes());
  std::vector<std::string> run = tool_command("Vellmsgs", {"1"});
  int last_call = mode_change_call(board, run, false);
  ASSERT_GT(last_call, 0) << "no mode change seen";
  PtySession session(board.dir(), under_strace({"-e", "trace=ioctl", "-e",
                                                "inject=ioctl:delay_exit=1000000:when=" + std::to_string(last_call)},
                                               run));
  // The screen is out before the terminal is given back.
  ASSERT_TRUE(session.wait_for_text("Adjusted Total posts")) << session.screen_text();
  ASSERT_TRUE(session.wait_until([&] { return same_modes(session.modes(), session.modes_at_start()); }));
  pid_t tool = child_of(session.pid());
  ASSERT_GT(tool, 0);
  kill(tool, SIGCONT);
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_TRUE(same_modes(session.modes(), session.modes_at_start())) << "raw at exit";
}

// The break key that comes with a run-time error ends the run at 255 all
// the same: the end-of-run step tests it too.
// Native only: it drives strace.
TEST(Signals, TheBreakKeyAlongsideARunTimeErrorEndsWith255) {
  ScratchBoard board;
  std::string before = status_record_bytes();
  board.write("Status.Dat", before);
  // The read of the status file fails, and the break key is hit meanwhile.
  PtySession session(board.dir(), under_strace({"-P", "Status.Dat", "-e", "inject=read:error=EIO:signal=SIGINT"},
                                               tool_command("Vellmsgs", {"1"})));
  EXPECT_EQ(session.wait_exit(), 255) << session.screen_text();
  EXPECT_TRUE(board.read("Status.Dat") == before);
  EXPECT_EQ(session.screen_text().find("Runtime error"), std::string::npos) << session.screen_text();
}

// A report run without a terminal has no raw mode to give back: it sets no
// handler for the signals that only the terminal's modes need (the stop,
// the continue, the real-time signals and the like).
// Native only: it drives strace.
TEST(Signals, ARunWithoutATerminalSetsNoHandlerForTheTerminalsSignals) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes());
  std::string trace = board.path("sigaction.trace");
  ProcessEnd end = run_plain(board.dir(), under_strace({"-e", "trace=rt_sigaction"}, tool_command("Vellmsgs", {"3"}), trace));
  EXPECT_EQ(end.status, 0) << end.output;
  std::ifstream lines(trace);
  std::string line;
  int calls = 0;
  // The C library's own handler for its threads' changes of user (SIGRT_1,
  // below the real-time signals it leaves to programs) comes with the
  // first thread the run starts, and is none of the run's.
  const std::regex terminal_only(R"(rt_sigaction\((SIGRT(?!_1,)|SIGTSTP|SIGCONT|SIGIO|SIGPWR|SIGUSR1|SIGALRM))");
  while (std::getline(lines, line)) {
    if (line.find("rt_sigaction(") == std::string::npos) continue;
    ++calls;
    EXPECT_FALSE(std::regex_search(line, terminal_only)) << line;
  }
  EXPECT_GT(calls, 0) << "the trace saw none of the run's own handlers";
}

}  // namespace
