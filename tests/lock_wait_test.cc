// The wait for the save lock while another node holds it: a blocking
// request that the break key ends at once, even when it lands just before
// the request begins; a holder that never lets go ends the run with 5
// after the longest wait, the totals on the screen meanwhile; a run that
// ends while it waits leaves no lock and no request behind.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>

#include "tests/harness.h"

namespace {

std::vector<std::string> downloads() { return tool_command("VELL-OUT", {"3", "150"}); }

constexpr char kTotals[] = "Adjusted Total Downloads for Today:  15 -- 850 Kbytes";

std::string board_before() { return status_record_bytes({{5452, 12}}, {{5458, 700}}); }

void expect_nothing_saved(const ScratchBoard& board, const std::string& before) {
  EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
  EXPECT_FALSE(board.exists("Status.Tmp"));
}

// The break key's signal at two moments of the wait, which another node
// holds the lock for as long as the test lasts: as the wait begins (the
// signal is acted on at once), and at the call that waits, after the last
// look at the break, with the signals held back (the call itself must let
// it in). The debugger stops the tool at the product's own functions and
// hands it the signal there.
TEST(LockWait, ABreakJustBeforeTheWaitForTheLockStillEndsTheWaitAt255) {
  for (const char* stop : {"wait_for_held_lock", "pselect"}) {
    SCOPED_TRACE(stop);
    ScratchBoard board;
    std::string before = board_before();
    board.write("Status.Dat", before);
    HeldSaveLock other_node(board);
    ASSERT_TRUE(other_node.held()) << "the lock holder never took the lock";
    std::vector<std::string> argv{"env", "ASAN_OPTIONS=detect_leaks=0", "gdb", "-q", "-batch", "-nx",
                                  "-ex", "set breakpoint pending on", "-ex", "handle SIGINT nostop noprint pass",
                                  "-ex", std::string("break ") + stop, "-ex", "run", "-ex", "signal SIGINT",
                                  "-ex", "delete", "-ex", "continue", "-ex", "quit $_exitcode", "--args"};
    for (const std::string& word : downloads()) argv.push_back(word);
    PtySession session(board.dir(), argv);
    EXPECT_EQ(session.wait_exit(20000), 255) << "the break was not seen while the lock was waited for\n"
                                             << session.screen_text();
    EXPECT_NE(session.raw_output().find("Breakpoint 1, "), std::string::npos) << "the tool never waited there\n"
                                                                            << session.raw_output();
    EXPECT_NE(session.screen_text().find("^C"), std::string::npos) << session.screen_text();
    expect_nothing_saved(board, before);
  }
}

// A holder that never lets go: after the longest wait (shortened here to
// 2 s through VELL_LOCK_WAIT) the run ends with 5, nothing saved, its
// totals on the screen all the while.
TEST(LockWait, AWaitLongerThanTheLimitEndsWith5AndSavesNothing) {
  ScratchBoard board;
  std::string before = board_before();
  board.write("Status.Dat", before);
  HeldSaveLock other_node(board);
  ASSERT_TRUE(other_node.held()) << "the lock holder never took the lock";
  auto start = std::chrono::steady_clock::now();
  PtySession session(board.dir(), downloads(), 80, 25, {"VELL_LOCK_WAIT=2"});
  ASSERT_TRUE(session.wait_for_text(kTotals)) << session.screen_text();
  EXPECT_EQ(session.wait_exit(30000), 5) << session.screen_text();
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(2)) << "the run gave up before its limit";
  EXPECT_NE(session.screen_text().find("Runtime error 005 at 0000:0120."), std::string::npos) << session.screen_text();
  EXPECT_NE(session.screen_text().find(kTotals), std::string::npos) << session.screen_text();
  expect_nothing_saved(board, before);
}

// A run that ends while its request waits in the kernel (killed, broken
// off, or at its limit) leaves neither its request nor a lock: once the
// other node lets go, the lock is free at once.
TEST(LockWait, ARunEndedWhileItWaitsLeavesNoLockBehind) {
  struct Case {
    const char* what;
    void (*end)(PtySession& session);
    int status;
  };
  const Case cases[] = {
      {"killed", [](PtySession& session) { session.send_signal(SIGKILL); }, 128 + SIGKILL},
      {"the break key", [](PtySession& session) { session.type("\x03"); }, 255},
      {"the limit", [](PtySession&) {}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchBoard board;
    std::string before = board_before();
    board.write("Status.Dat", before);
    HeldSaveLock other_node(board);
    ASSERT_TRUE(other_node.held()) << "the lock holder never took the lock";
    std::string lock_file = board.path("Status.Lck");
    PtySession session(board.dir(), downloads(), 80, 25, {"VELL_LOCK_WAIT=3"});
    ASSERT_TRUE(session.wait_until([&] { return lock_lines_on(lock_file, true) == 1; }))
        << "the run's request never waited\n" << session.screen_text();
    c.end(session);
    EXPECT_EQ(session.wait_exit(20000), c.status) << session.screen_text();
    EXPECT_EQ(lock_lines_on(lock_file, true), 0) << "a request was left waiting";
    other_node.release();
    EXPECT_EQ(lock_lines_on(lock_file, false), 0) << "a lock was left behind";
    EXPECT_TRUE(save_lock_is_free(lock_file)) << "the lock is not free";
    expect_nothing_saved(board, before);
  }
}

}  // namespace
