// The opening of Status.Dat under the save lock reaching a file that
// another node replaced before the lock was had, as a network file
// system's client does while it still holds the old file for the name (its
// entry for the name not looked at again, a delegation of the old file):
// the file it reached has no name left, or its server no longer knows it
// (ESTALE). The save opens the name again and adds its amount to the file
// there now; where the name stays stale it saves nothing.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/processes.h"
#include "tests/pty_session.h"
#include "tests/scratch_board.h"

namespace {

// The openings of Status.Dat: two before the lock (the first reading),
// then the one under the lock; and the looks at its handle: one at each
// opening before the lock, then the one under the lock.
constexpr int kOpeningUnderTheLock = 3;

struct StaleCase {
  const char* what;
  const char* call;
  const char* error;
  const char* when;  // of the calls on Status.Dat, which fail
  int status;
  const char* report;  // nullptr: the save lands
  int posts_after;
};

const StaleCase kStale[] = {
    {"the opening answered ESTALE once", "openat", "ESTALE", "3", 0, nullptr, 11},
    {"the look at the opened file answered ESTALE once", "statx", "ESTALE", "3", 0, nullptr, 11},
    {"the name missing for the client once", "openat", "ENOENT", "3", 0, nullptr, 11},
    {"the opening answering ESTALE for good", "openat", "ESTALE", "3+", 162, "Runtime error 162 at 0000:0128.", 10},
};

// Native only: it drives strace.
TEST(ReopeningUnderTheLock, AStaleNameIsOpenedAgainAndOneThatStaysStaleSavesNothing) {
  for (const StaleCase& c : kStale) {
    SCOPED_TRACE(c.what);
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5442, 10}}));
    PtySession session(board.dir(),
                       under_strace({"-P", "Status.Dat", "-P", board.path("Status.Dat"), "-e",
                                     std::string("inject=") + c.call + ":error=" + c.error + ":when=" + c.when},
                                    tool_command("Vellmsgs", {"1"})));
    EXPECT_EQ(session.wait_exit(), c.status) << session.screen_text();
    if (c.report == nullptr) {
      EXPECT_EQ(session.screen_text().find("Runtime error"), std::string::npos) << session.screen_text();
    } else {
      EXPECT_NE(session.screen_text().find(c.report), std::string::npos) << session.screen_text();
    }
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), c.posts_after);
    EXPECT_FALSE(board.exists("Status.Tmp"));
  }
}

// Ends the stopped save however the case ends.
struct EndsTheStoppedSave {
  pid_t tool = 0;
  ~EndsTheStoppedSave() {
    if (tool > 0) kill(tool, SIGKILL);
  }
};

// The save stops once its opening under the lock has reached the file;
// another node's save then replaces Status.Dat, as one did just before
// the lock was had while this client still held the old file for the
// name. The save opens the name again and adds its amount to that
// node's record.
// Native only: it drives strace.
TEST(ReopeningUnderTheLock, AFileReplacedOnceItWasReachedIsOpenedAgainByItsName) {
  ScratchBoard board;
  ScratchBoard logs;
  board.write("Status.Dat", status_record_bytes({{5442, 10}}));
  PtySession session(board.dir(),
                     under_strace({"-P", "Status.Dat", "-P", board.path("Status.Dat"), "-e", "trace=openat", "-e",
                                   "inject=openat:signal=SIGSTOP:when=" + std::to_string(kOpeningUnderTheLock)},
                                  tool_command("Vellmsgs", {"1"}), logs.path("trace")));
  bool stopped = session.wait_until([&] { return logs.read("trace").find("stopped by SIGSTOP") != std::string::npos; });
  pid_t tool = child_of(session.pid());
  EndsTheStoppedSave ending{tool};
  ASSERT_TRUE(stopped && tool > 0) << "the save was never stopped:\n" << logs.read("trace");
  board.write("Status.New", status_record_bytes({{5442, 20}}));
  ASSERT_EQ(std::rename(board.path("Status.New").c_str(), board.path("Status.Dat").c_str()), 0);
  kill(tool, SIGCONT);
  EXPECT_EQ(session.wait_exit(), 0) << session.screen_text();
  ending.tool = 0;
  EXPECT_EQ(session.screen_text().find("Runtime error"), std::string::npos) << session.screen_text();
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 21);
  EXPECT_FALSE(board.exists("Status.Tmp"));
}

}  // namespace
