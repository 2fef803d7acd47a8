// A save held up right after it read Status.Dat again under the save lock,
// in the flush of its Status.Tmp, or at its check before the rename (a
// machine cut off from the board's server, a node suspended or stopped for
// long), while the lock is let go and other nodes save: before its rename
// it finds that it no longer holds the lock, or that Status.Dat is no
// longer the file it read, and saves nothing; the other nodes' amounts all
// stay.

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/lock_probes.h"
#include "tests/processes.h"
#include "tests/pty_session.h"
#include "tests/scratch_board.h"

namespace {

// The save's descriptor of the lock file, which the test takes over to let
// go of its lock as a server lets go of the locks of a machine it has lost:
// an open file description lock belongs to the description, and a copy of
// the descriptor lets go of it for all its copies.
bool let_go_of_the_lock_of(pid_t pid, const std::string& lock_file) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code failed;
    if (std::filesystem::read_symlink(entry.path(), failed) != lock_file) continue;
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return false;
    int copy = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, std::stoi(entry.path().filename()), 0));
    close(pidfd);
    if (copy < 0) return false;
    struct flock first_byte = first_byte_request(F_UNLCK);
    bool let_go = fcntl(copy, F_OFD_SETLK, &first_byte) == 0;
    close(copy);
    return let_go;
  }
  return false;
}

// Ends the held-up save however the case ends: a stopped process that its
// tracer left behind would stay for good.
struct EndsTheSave {
  pid_t tool = 0;
  ~EndsTheSave() {
    if (tool > 0) kill(tool, SIGKILL);
  }
};

// What happens on the board while the save is held up.
enum class Meanwhile { another_holds_the_lock, another_saves, nothing, written_in_place };

// Where the save is held up (a stop placed on a call comes once the call
// is made): right after its reading under the lock (the second closing of
// Status.Dat), in the flush of its written Status.Tmp (where a client cut
// off from its server waits), or in its check just before the rename, once
// it has asked for its lock again (the second lock call on Status.Lck).
enum class HeldAt { after_reading, in_the_flush, at_the_check };

struct HeldUpCase {
  const char* what;
  HeldAt held_at;
  bool lock_let_go;
  Meanwhile meanwhile;
  int status;
  const char* report;  // nullptr: the save lands
  int posts_after;
};

const HeldUpCase kHeldUp[] = {
    {"the lock let go, another node holding it", HeldAt::after_reading, true, Meanwhile::another_holds_the_lock, 162,
     "Runtime error 162 at 0000:0188.", 10},
    {"the lock let go, another node's ten saves", HeldAt::after_reading, true, Meanwhile::another_saves, 162,
     "Runtime error 162 at 0000:0190.", 20},
    {"the lock let go, no one else there", HeldAt::after_reading, true, Meanwhile::nothing, 0, nullptr, 11},
    {"the lock kept, Status.Dat written in place by another program", HeldAt::after_reading, false, Meanwhile::written_in_place, 162,
     "Runtime error 162 at 0000:0190.", 30},
    // The check follows the flush of Status.Tmp.
    {"held in the flush, the lock let go, another node holding it", HeldAt::in_the_flush, true,
     Meanwhile::another_holds_the_lock, 162, "Runtime error 162 at 0000:0188.", 10},
    {"held in the flush, the lock kept, Status.Dat written in place by another program", HeldAt::in_the_flush, false,
     Meanwhile::written_in_place, 162, "Runtime error 162 at 0000:0190.", 30},
    // Another node saves once the check has had its lock again: the file
    // is looked at after that, not before.
    {"held at the check, the lock let go, another node's ten saves", HeldAt::at_the_check, true,
     Meanwhile::another_saves, 162, "Runtime error 162 at 0000:0190.", 20},
};

std::vector<std::string> holding_up(HeldAt held_at, ScratchBoard& board) {
  if (held_at == HeldAt::after_reading) {
    return {"-P", "Status.Dat", "-P", board.path("Status.Dat"), "-e", "trace=close", "-e",
            "inject=close:signal=SIGSTOP:when=2"};
  }
  if (held_at == HeldAt::in_the_flush) {
    return {"-P", "Status.Tmp", "-P", board.path("Status.Tmp"), "-e", "trace=fsync", "-e",
            "inject=fsync:signal=SIGSTOP:when=1"};
  }
  // The lock's third request: after the lock and the look for earlier
  // waiters, the check's.
  return {"-P", "Status.Lck", "-P", board.path("Status.Lck"), "-e", "trace=fcntl", "-e",
          "inject=fcntl:signal=SIGSTOP:when=3"};
}

TEST(LostLock, ASaveHeldUpAfterItsReadingSavesNothingOnceAnotherNodeCouldHaveSaved) {
  for (const HeldUpCase& c : kHeldUp) {
    SCOPED_TRACE(c.what);
    ScratchBoard board;
    ScratchBoard logs;
    board.write("Status.Dat", status_record_bytes({{5442, 10}}));
    board.write("Status.Lck", "");
    PtySession session(board.dir(), under_strace(holding_up(c.held_at, board), tool_command("Vellmsgs", {"1"}),
                                                 logs.path("trace")));
    bool stopped = session.wait_until([&] { return logs.read("trace").find("stopped by SIGSTOP") != std::string::npos; });
    pid_t tool = child_of(session.pid());
    EndsTheSave ending{tool};
    ASSERT_TRUE(stopped && tool > 0) << "the save was never held up:\n" << logs.read("trace");
    if (c.lock_let_go) {
      ASSERT_TRUE(let_go_of_the_lock_of(tool, board.path("Status.Lck"))) << "the save's lock could not be let go";
    }
    std::unique_ptr<HeldSaveLock> other_node;
    switch (c.meanwhile) {
      case Meanwhile::another_holds_the_lock:
        other_node = std::make_unique<HeldSaveLock>(board);
        ASSERT_TRUE(other_node->held()) << "the other node never took the lock";
        break;
      case Meanwhile::another_saves:
        for (int run = 0; run < 10; ++run) {
          ProcessEnd end = run_plain(board.dir(), tool_command("Vellmsgs", {"1"}));
          ASSERT_EQ(end.status, 0) << end.output;
        }
        break;
      case Meanwhile::nothing:
        break;
      case Meanwhile::written_in_place: {
        std::fstream in_place(board.path("Status.Dat"), std::ios::in | std::ios::out | std::ios::binary);
        in_place << status_record_bytes({{5442, 30}});
        break;
      }
    }
    std::string before_continue = board.read("Status.Dat");
    kill(tool, SIGCONT);
    EXPECT_EQ(session.wait_exit(), c.status) << session.screen_text();
    ending.tool = 0;
    if (c.report == nullptr) {
      EXPECT_EQ(session.screen_text().find("Runtime error"), std::string::npos) << session.screen_text();
    } else {
      EXPECT_NE(session.screen_text().find(c.report), std::string::npos) << session.screen_text();
      EXPECT_TRUE(board.read("Status.Dat") == before_continue) << "Status.Dat changed";
    }
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), c.posts_after);
    EXPECT_FALSE(board.exists("Status.Tmp"));
    if (other_node) other_node->release();
  }
}

// Counts the stops that the tracer reports in its log.
int stops_in(ScratchBoard& logs, const char* log) {
  std::string trace = logs.read(log);
  int stops = 0;
  for (std::size_t at = trace.find("stopped by SIGSTOP"); at != std::string::npos;
       at = trace.find("stopped by SIGSTOP", at + 1)) {
    ++stops;
  }
  return stops;
}

// A save whose lock was let go while it was held up goes on to make its
// Status.Tmp while another node, holding the lock now, has made its own
// and is about to rename it: that node puts in place only the file it
// made itself, never the held-up save's older record.
TEST(LostLock, ANodeRenamesOnlyTheStatusTmpItMadeNotOneAHeldUpSaveMadeMeanwhile) {
  ScratchBoard board;
  ScratchBoard logs;
  board.write("Status.Dat", status_record_bytes({{5442, 10}}));
  board.write("Status.Lck", "");
  // The held-up save stops right after its reading under the lock (the
  // second closing of Status.Dat), and again once it has written its
  // Status.Tmp.
  PtySession held_up(board.dir(),
                     under_strace({"-P", "Status.Dat", "-P", board.path("Status.Dat"), "-P", "Status.Tmp", "-P",
                                   board.path("Status.Tmp"), "-e", "trace=close,write", "-e",
                                   "inject=close:signal=SIGSTOP:when=2", "-e", "inject=write:signal=SIGSTOP:when=1"},
                                  tool_command("Vellmsgs", {"1"}), logs.path("held")));
  bool stopped = held_up.wait_until([&] { return stops_in(logs, "held") == 1; });
  EndsTheSave ending_held{child_of(held_up.pid())};
  ASSERT_TRUE(stopped && ending_held.tool > 0) << "the save was never held up:\n" << logs.read("held");
  ASSERT_TRUE(let_go_of_the_lock_of(ending_held.tool, board.path("Status.Lck")));
  for (int run = 0; run < 5; ++run) {
    ProcessEnd end = run_plain(board.dir(), tool_command("Vellmsgs", {"1"}));
    ASSERT_EQ(end.status, 0) << end.output;
  }
  // The other node, with the lock, stops at its check before the rename,
  // once it has asked for its lock again (its third request: the lock,
  // the look for earlier waiters, the check's).
  PtySession other(board.dir(), under_strace({"-P", "Status.Lck", "-P", board.path("Status.Lck"), "-e", "trace=fcntl",
                                              "-e", "inject=fcntl:signal=SIGSTOP:when=3"},
                                             tool_command("Vellmsgs", {"1"}), logs.path("other")));
  stopped = other.wait_until([&] { return stops_in(logs, "other") == 1; });
  EndsTheSave ending_other{child_of(other.pid())};
  ASSERT_TRUE(stopped && ending_other.tool > 0) << "the other node never reached its rename:\n" << logs.read("other");
  kill(ending_held.tool, SIGCONT);
  stopped = held_up.wait_until([&] { return stops_in(logs, "held") == 2; });
  ASSERT_TRUE(stopped) << "the held-up save never wrote its Status.Tmp:\n" << logs.read("held");
  kill(ending_other.tool, SIGCONT);
  int other_status = other.wait_exit();
  ending_other.tool = 0;
  kill(ending_held.tool, SIGCONT);
  int held_status = held_up.wait_exit();
  ending_held.tool = 0;
  EXPECT_EQ(held_status, 162) << held_up.screen_text();
  // The other node finds its Status.Tmp replaced and saves nothing; the
  // five saves made meanwhile all stay.
  EXPECT_EQ(other_status, 162) << other.screen_text();
  EXPECT_NE(other.screen_text().find("Runtime error 162 at 0000:01A0."), std::string::npos) << other.screen_text();
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 15);
  EXPECT_FALSE(board.exists("Status.Tmp"));
}

// A save held up in the flush of its Status.Tmp, whose lock was let go
// meanwhile, while another node took the lock and made its own Status.Tmp
// (in place of the held-up one's) and is about to rename it: the held-up
// save gives up at its check and leaves that other Status.Tmp alone, so
// that the other node's save lands.
TEST(LostLock, ASaveThatGivesUpAtItsCheckLeavesTheStatusTmpOfTheLocksHolder) {
  ScratchBoard board;
  ScratchBoard logs;
  board.write("Status.Dat", status_record_bytes({{5442, 10}}));
  board.write("Status.Lck", "");
  PtySession held_up(board.dir(), under_strace(holding_up(HeldAt::in_the_flush, board),
                                               tool_command("Vellmsgs", {"1"}), logs.path("held")));
  bool stopped = held_up.wait_until([&] { return stops_in(logs, "held") == 1; });
  EndsTheSave ending_held{child_of(held_up.pid())};
  ASSERT_TRUE(stopped && ending_held.tool > 0) << "the save was never held up:\n" << logs.read("held");
  ASSERT_TRUE(let_go_of_the_lock_of(ending_held.tool, board.path("Status.Lck")));
  PtySession other(board.dir(), under_strace(holding_up(HeldAt::at_the_check, board),
                                             tool_command("Vellmsgs", {"2"}), logs.path("other")));
  stopped = other.wait_until([&] { return stops_in(logs, "other") == 1; });
  EndsTheSave ending_other{child_of(other.pid())};
  ASSERT_TRUE(stopped && ending_other.tool > 0) << "the other node never reached its rename:\n" << logs.read("other");
  kill(ending_held.tool, SIGCONT);
  int held_status = held_up.wait_exit();
  ending_held.tool = 0;
  EXPECT_EQ(held_status, 162) << held_up.screen_text();
  EXPECT_NE(held_up.screen_text().find("Runtime error 162 at 0000:0188."), std::string::npos) << held_up.screen_text();
  EXPECT_TRUE(board.exists("Status.Tmp")) << "the other node's Status.Tmp was removed";
  kill(ending_other.tool, SIGCONT);
  int other_status = other.wait_exit();
  ending_other.tool = 0;
  EXPECT_EQ(other_status, 0) << other.screen_text();
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 12);
  EXPECT_FALSE(board.exists("Status.Tmp"));
}

// The same, with the held-up save's Status.Tmp put in place while the
// other node still has its own open, written and flushed: that node tells
// the file under the name from the one its handle holds, and renames
// neither.
TEST(LostLock, ANodeRenamesNoStatusTmpPutInPlaceOfItsOwnBeforeItClosedIt) {
  ScratchBoard board;
  ScratchBoard logs;
  board.write("Status.Dat", status_record_bytes({{5442, 10}}));
  board.write("Status.Lck", "");
  PtySession held_up(board.dir(),
                     under_strace({"-P", "Status.Dat", "-P", board.path("Status.Dat"), "-P", "Status.Tmp", "-P",
                                   board.path("Status.Tmp"), "-e", "trace=close,write", "-e",
                                   "inject=close:signal=SIGSTOP:when=2", "-e", "inject=write:signal=SIGSTOP:when=1"},
                                  tool_command("Vellmsgs", {"1"}), logs.path("held")));
  bool stopped = held_up.wait_until([&] { return stops_in(logs, "held") == 1; });
  EndsTheSave ending_held{child_of(held_up.pid())};
  ASSERT_TRUE(stopped && ending_held.tool > 0) << "the save was never held up:\n" << logs.read("held");
  ASSERT_TRUE(let_go_of_the_lock_of(ending_held.tool, board.path("Status.Lck")));
  for (int run = 0; run < 5; ++run) {
    ProcessEnd end = run_plain(board.dir(), tool_command("Vellmsgs", {"1"}));
    ASSERT_EQ(end.status, 0) << end.output;
  }
  // The other node, with the lock, stops once its Status.Tmp is flushed,
  // before it closes it.
  PtySession other(board.dir(), under_strace({"-P", "Status.Tmp", "-P", board.path("Status.Tmp"), "-e", "trace=fsync",
                                              "-e", "inject=fsync:signal=SIGSTOP:when=1"},
                                             tool_command("Vellmsgs", {"1"}), logs.path("other")));
  stopped = other.wait_until([&] { return stops_in(logs, "other") == 1; });
  EndsTheSave ending_other{child_of(other.pid())};
  ASSERT_TRUE(stopped && ending_other.tool > 0) << "the other node never flushed its Status.Tmp:\n"
                                                << logs.read("other");
  kill(ending_held.tool, SIGCONT);
  stopped = held_up.wait_until([&] { return stops_in(logs, "held") == 2; });
  ASSERT_TRUE(stopped) << "the held-up save never wrote its Status.Tmp:\n" << logs.read("held");
  kill(ending_other.tool, SIGCONT);
  int other_status = other.wait_exit();
  ending_other.tool = 0;
  kill(ending_held.tool, SIGCONT);
  int held_status = held_up.wait_exit();
  ending_held.tool = 0;
  EXPECT_EQ(other_status, 162) << other.screen_text();
  EXPECT_NE(other.screen_text().find("Runtime error 162 at 0000:01A0."), std::string::npos) << other.screen_text();
  EXPECT_EQ(held_status, 162) << held_up.screen_text();
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 15);
  EXPECT_FALSE(board.exists("Status.Tmp"));
}

}  // namespace
