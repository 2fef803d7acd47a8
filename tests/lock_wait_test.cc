// The wait for the save lock while another node holds it: a blocking
// request that the break key ends at once, even when it lands just before
// the request begins; a holder that never lets go ends the run with 5
// after the longest wait, the totals on the screen meanwhile; a run that
// ends while it waits leaves no lock and no request behind.
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/lock_probes.h"
#include "tests/processes.h"
#include "tests/pty_session.h"
#include "tests/scratch_board.h"
#include "tests/waits.h"

namespace {

std::vector<std::string> downloads() { return tool_command("VELL-OUT", {"3", "150"}); }

constexpr char kTotals[] = "Adjusted Total Downloads for Today:  15 -- 850 Kbytes";

std::string board_before() { return status_record_bytes({{5452, 12}}, {{5458, 700}}); }

void expect_nothing_saved(const ScratchBoard& board, const std::string& before) {
  EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
  EXPECT_FALSE(board.exists("Status.Tmp"));
}

// A board whose lock another node holds for as long as the test lasts.
struct HeldBoard {
  ScratchBoard board;
  std::string before = board_before();
  HeldSaveLock other_node{(board.write("Status.Dat", before), board)};
};

// The break key's signal at two moments of the wait, which another node
// holds the lock for as long as the test lasts: as the wait begins (the
// signal is acted on at once), and at the call that waits, after the last
// look at the break, with the signals held back (the call itself must let
// it in). The debugger stops the tool at the product's own functions and
// hands it the signal there.
// Native only: it drives the debugger, which stops the tool at its own functions.
TEST(LockWait, ABreakJustBeforeTheWaitForTheLockStillEndsTheWaitAt255) {
  for (const char* stop : {"wait_for_held_lock", "pselect"}) {
    SCOPED_TRACE(stop);
    ScratchBoard board;
    std::string before = board_before();
    board.write("Status.Dat", before);
    HeldSaveLock other_node(board);
    ASSERT_TRUE(other_node.held()) << "the lock holder never took the lock";
    std::vector<std::string> argv{"env", "ASAN_OPTIONS=detect_leaks=0", "gdb", "-q", "-batch", "-nx",
                                  // The debugger's word of a thread's start or end comes as
                                  // the thread does, anywhere on the tool's line: it could
                                  // push the break key's echo across the screen's edge.
                                  "-ex", "set print thread-events off",
                                  "-ex", "set breakpoint pending on", "-ex", "handle SIGINT nostop noprint pass",
                                  "-ex", std::string("break ") + stop, "-ex", "run", "-ex", "signal SIGINT",
                                  "-ex", "delete", "-ex", "continue", "-ex", "quit $_exitcode", "--args"};
    for (const std::string& word : downloads()) argv.push_back(word);
    PtySession session(board.dir(), argv);
    EXPECT_EQ(session.wait_exit(20000), 255) << "the break was not seen while the lock was waited for\n"
                                             << session.screen_text();
    EXPECT_NE(session.raw_output().find("Breakpoint 1, "), std::string::npos) << "the tool never waited there\n"
                                                                            << session.raw_output();
    // The debugger's lines leave the cursor anywhere: the echo of the
    // break may be wrapped at the screen's edge.
    std::string screen = session.screen_text();
    std::string unwrapped;
    for (char c : screen) {
      if (c != '\n') unwrapped += c;
    }
    EXPECT_NE(unwrapped.find("^C"), std::string::npos) << screen;
    expect_nothing_saved(board, before);
  }
}

// A holder that never lets go: after the longest wait (shortened here to
// 2 s through VELL_LOCK_WAIT) the run ends with 5, nothing saved, its
// totals on the screen all the while.
TEST(LockWait, AWaitLongerThanTheLimitEndsWith5AndSavesNothing) {
  HeldBoard held;
  ASSERT_TRUE(held.other_node.held()) << "the lock holder never took the lock";
  const ScratchBoard& board = held.board;
  auto start = std::chrono::steady_clock::now();
  PtySession session(board.dir(), downloads(), 80, 25, {"VELL_LOCK_WAIT=2"});
  ASSERT_TRUE(session.wait_for_text(kTotals)) << session.screen_text();
  EXPECT_EQ(session.wait_exit(30000), 5) << session.screen_text();
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(2)) << "the run gave up before its limit";
  EXPECT_NE(session.screen_text().find("Runtime error 005 at 0000:0120."), std::string::npos) << session.screen_text();
  EXPECT_NE(session.screen_text().find(kTotals), std::string::npos) << session.screen_text();
  expect_nothing_saved(board, held.before);
}

// The same end at the first look for Status.Dat, missing at that instant
// while the other node replaces it: 5 there, never the screen of a board
// without a status file.
TEST(LockWait, AWaitLongerThanTheLimitAtTheFirstLookEndsWith5) {
  HeldBoard held;
  ASSERT_TRUE(held.other_node.held()) << "the lock holder never took the lock";
  ASSERT_EQ(unlink(held.board.path("Status.Dat").c_str()), 0);
  PtySession session(held.board.dir(), downloads(), 80, 25, {"VELL_LOCK_WAIT=1"});
  EXPECT_EQ(session.wait_exit(30000), 5) << session.screen_text();
  EXPECT_NE(session.screen_text().find("Runtime error 005 at 0000:0100."), std::string::npos) << session.screen_text();
  EXPECT_EQ(session.screen_text().find("could not find"), std::string::npos) << session.screen_text();
}

// The same end after the questions, which take the terminal raw: the run
// gives it back as it found it.
// Not under wine: the POSIX terminal's modes while a tool waits.
TEST(LockWait, AWaitLongerThanTheLimitAfterTheQuestionsGivesTheTerminalBack) {
  HeldBoard held;
  ASSERT_TRUE(held.other_node.held()) << "the lock holder never took the lock";
  const ScratchBoard& board = held.board;
  PtySession session(board.dir(), tool_command("Vellmsgs"), 80, 25, {"VELL_LOCK_WAIT=1"});
  ASSERT_TRUE(session.wait_for_text("Amount to add")) << session.screen_text();
  session.type("5\r");
  EXPECT_EQ(session.wait_exit(30000), 5) << session.screen_text();
  EXPECT_NE(session.screen_text().find("Runtime error 005 at 0000:0120."), std::string::npos) << session.screen_text();
  EXPECT_TRUE(same_modes(session.modes(), session.modes_at_start())) << "the terminal was left as the run had it";
  expect_nothing_saved(board, held.before);
}

// Whether every task of process pid but its first, and every task of its
// children, holds back every signal, and there is one: whichever makes the
// blocking request, a thread of the run or a child of it.
bool waiting_tasks_hold_back_every_signal(pid_t pid) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
  std::vector<std::filesystem::path> waiting;
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    if (task.path().filename() != std::to_string(pid)) waiting.push_back(task.path());
  }
  std::ifstream children(tasks + std::to_string(pid) + "/children");
  for (pid_t child; children >> child;) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/task/")) {
      waiting.push_back(task.path());
    }
  }
  for (const auto& task : waiting) {
    if (!holds_back_every_signal(task)) return false;
  }
  return !waiting.empty();
}

// The signals pass whatever waits in the kernel by, so that the run's own
// thread sees each of them, in its wait for either: a signal sent to the
// process lands in any thread that does not hold it back, and one sent to
// its process group (the terminal's keys, a shell's kill of the job) in a
// child as well.
// Native only: the tool's own threads and children, which behind an emulator are the emulator's.
TEST(LockWait, WhatWaitsForTheLockHoldsBackEverySignal) {
  HeldBoard held;
  ASSERT_TRUE(held.other_node.held()) << "the lock holder never took the lock";
  const ScratchBoard& board = held.board;
  std::string lock_file = board.path("Status.Lck");
  PtySession session(board.dir(), downloads(), 80, 25, {"VELL_LOCK_WAIT=10"});
  ASSERT_TRUE(session.wait_until([&] { return lock_lines_on(lock_file, true) == 1; }))
      << "the run's request never waited\n" << session.screen_text();
  EXPECT_TRUE(waiting_tasks_hold_back_every_signal(session.pid())) << "a signal may land in what waits for the lock";
  session.type("\x03");
  EXPECT_EQ(session.wait_exit(20000), 255) << session.screen_text();
}

// The processes that pid has started and that still live, each by a
// process file descriptor, which stays its own whoever gets its number
// later; its children's too.
std::vector<int> descendants_of(pid_t pid) {
  std::vector<int> found;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
  std::error_code missing;
  for (const auto& task : std::filesystem::directory_iterator(tasks, missing)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) {
      int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
      if (pidfd >= 0) found.push_back(pidfd);
      std::vector<int> further = descendants_of(child);
      found.insert(found.end(), further.begin(), further.end());
    }
  }
  return found;
}

// Whether every one of those processes has ended within timeout_ms (its
// process file descriptor then reads as ready); each descriptor is closed.
bool all_ended(const std::vector<int>& pidfds, int timeout_ms) {
  bool ended = true;
  for (int pidfd : pidfds) {
    pollfd watched{pidfd, POLLIN, 0};
    if (ended && poll(&watched, 1, timeout_ms) != 1) ended = false;
    close(pidfd);
  }
  return ended;
}

// A run that ends while its request waits in the kernel (killed, broken
// off, ended by SIGTERM, or at its limit) leaves neither its request nor a lock: once the
// other node lets go, the lock is free at once. The break ends the wait
// long before the longest one.
// Not under wine: the kernel's list of locks, which wine's locks, kept by the
// wineserver, never reach.
TEST(LockWait, ARunEndedWhileItWaitsLeavesNoLockBehind) {
  struct Case {
    const char* what;
    void (*end)(PtySession& session);
    int status;
    const char* limit;
  };
  const Case cases[] = {
      {"killed", [](PtySession& session) { session.send_signal(SIGKILL); }, 128 + SIGKILL, "VELL_LOCK_WAIT=3"},
      {"the break key", [](PtySession& session) { session.type("\x03"); }, 255, "VELL_LOCK_WAIT=60"},
      {"SIGTERM", [](PtySession& session) { session.send_signal(SIGTERM); }, 128 + SIGTERM, "VELL_LOCK_WAIT=60"},
      {"the limit", [](PtySession&) {}, 5, "VELL_LOCK_WAIT=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldBoard held;
    ASSERT_TRUE(held.other_node.held()) << "the lock holder never took the lock";
    const ScratchBoard& board = held.board;
    std::string lock_file = board.path("Status.Lck");
    PtySession session(board.dir(), downloads(), 80, 25, {c.limit});
    ASSERT_TRUE(session.wait_until([&] { return lock_lines_on(lock_file, true) == 1; }))
        << "the run's request never waited\n" << session.screen_text();
    // What makes the request (a child of the run's, where it has one),
    // which is killed as the run ends and does not outlive it by more
    // than its own dying: the run waits for nothing of it.
    std::vector<int> waiting = descendants_of(session.pid());
    auto ending = std::chrono::steady_clock::now();
    c.end(session);
    EXPECT_EQ(session.wait_exit(20000), c.status) << session.screen_text();
    if (c.status != 5) {
      EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::seconds(10)) << "the end waited for the limit";
    }
    EXPECT_TRUE(all_ended(waiting, 20000)) << "what made the request outlived the run";
    EXPECT_EQ(lock_lines_on(lock_file, true), 0) << "a request was left waiting";
    held.other_node.release();
    EXPECT_EQ(lock_lines_on(lock_file, false), 0) << "a lock was left behind";
    EXPECT_TRUE(save_lock_is_free(lock_file)) << "the lock is not free";
    expect_nothing_saved(board, held.before);
  }
}

}  // namespace

namespace {

// The wait at the first look for Status.Dat, which is missing at that
// instant while another node replaces it: once the lock is held and the
// file found, the run asks its questions with the signals as they were
// before the wait, so that an ending signal at the prompt still ends it.
// Not under wine: the kernel's list of locks, which wine's locks, kept by the
// wineserver, never reach.
TEST(LockWait, AnEndingSignalAtThePromptAfterAWaitAtTheFirstLookEndsTheRun) {
  ScratchBoard board;
  std::string before = board_before();
  board.write("Status.Dat", before);
  HeldSaveLock other_node(board);
  ASSERT_TRUE(other_node.held()) << "the lock holder never took the lock";
  ASSERT_EQ(unlink(board.path("Status.Dat").c_str()), 0);  // the other node's save, under way
  std::string lock_file = board.path("Status.Lck");
  PtySession session(board.dir(), tool_command("Vellmsgs"));
  ASSERT_TRUE(session.wait_until([&] { return lock_lines_on(lock_file, true) == 1; }))
      << "the run's request never waited\n" << session.screen_text();
  board.write("Status.Dat", before);  // the other node's save, then its lock let go
  other_node.release();
  ASSERT_TRUE(session.wait_for_text("Amount to add")) << session.screen_text();
  session.send_signal(SIGTERM);
  EXPECT_EQ(session.wait_exit(10000), 128 + SIGTERM) << "the ending signal is held back\n" << session.screen_text();
  EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
}

}  // namespace

namespace {

// The try found the lock held by another node, so the file system keeps
// locks: a blocking request that it then refuses (out of lock resources, a
// request it takes for invalid, a failed device) is no file system without
// locks, and the run must not save while the other node still holds the
// lock. The refusal is given to the request once it waits, by strace
// attached to what makes it.
// Native only: it drives strace.
TEST(LockWait, ABlockingRequestRefusedWhileAnotherHoldsTheLockSavesNothing) {
  for (const char* refusal : {"ENOLCK", "EINVAL", "EIO"}) {
    SCOPED_TRACE(refusal);
    HeldBoard held;
    ASSERT_TRUE(held.other_node.held()) << "the lock holder never took the lock";
    const ScratchBoard& board = held.board;
    std::string lock_file = board.path("Status.Lck");
    PtySession session(board.dir(), downloads(), 80, 25, {"VELL_LOCK_WAIT=20"});
    ASSERT_TRUE(session.wait_until([&] { return lock_lines_on(lock_file, true) == 1; }))
        << "the run's request never waited\n" << session.screen_text();
    pid_t requester = child_of(session.pid());
    if (requester == 0) requester = session.pid();  // the request in a thread of the run
    ScratchBoard logs;
    run_plain(board.dir(), {"strace", "-qq", "-f", "-o", logs.path("trace"), "-p", std::to_string(requester), "-e",
                            "trace=fcntl", "-e", std::string("inject=fcntl:error=") + refusal + ":when=1"});
    ASSERT_NE(logs.read("trace").find("INJECTED"), std::string::npos) << "the refusal was never given";
    int status = session.wait_exit(30000);
    EXPECT_TRUE(first_byte_locked(lock_file)) << "the other node's lock is gone";
    EXPECT_NE(status, 0) << "the run saved while another node held the lock\n" << session.screen_text();
    expect_nothing_saved(board, held.before);
    held.other_node.release();
  }
}

}  // namespace
