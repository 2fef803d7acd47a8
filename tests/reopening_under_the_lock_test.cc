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
#include <fstream>
#include <string>
#include <vector>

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
  const char* when;  // of the calls on Status.Dat, which fail (first..last, or first+ for good)
  int status;
  const char* report;  // nullptr: the save lands
  int posts_after;
};

const StaleCase kStale[] = {
    {"the opening answered ESTALE once", "openat", "ESTALE", "3", 0, nullptr, 11},
    {"the look at the opened file answered ESTALE once", "statx", "ESTALE", "3", 0, nullptr, 11},
    {"the name missing for the client once", "openat", "ENOENT", "3", 0, nullptr, 11},
    // The opening of the name as the directory lists it, which the
    // missing name is looked for with, meets the client's gap too.
    {"the name missing for the client twice", "openat", "ENOENT", "3..4", 0, nullptr, 11},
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

// Whether the tracer, writing to logs' "trace", has stopped the save.
bool save_stopped(PtySession& session, ScratchBoard& logs) {
  return session.wait_until([&] { return logs.read("trace").find("stopped by SIGSTOP") != std::string::npos; });
}

// Vellmsgs 1 on the board, which the tracer stops once its when-th call
// of call on Status.Dat has answered; the tracer writes logs' "trace".
PtySession save_stopped_at(ScratchBoard& board, ScratchBoard& logs, const std::string& call, int when) {
  return PtySession(board.dir(),
                    under_strace({"-P", "Status.Dat", "-P", board.path("Status.Dat"), "-e", "trace=" + call, "-e",
                                  "inject=" + call + ":signal=SIGSTOP:when=" + std::to_string(when)},
                                 tool_command("Vellmsgs", {"1"}), logs.path("trace")));
}

// Another node's save, replacing Status.Dat with its record.
bool replace_status_file(ScratchBoard& board, int posts) {
  board.write("Status.New", status_record_bytes({{5442, posts}}));
  return std::rename(board.path("Status.New").c_str(), board.path("Status.Dat").c_str()) == 0;
}

// Another node's save, which replaces Status.Dat once the save's opening
// under the lock has reached the file; with a link left, the old file
// keeps a name elsewhere and its count of links stays 1, as Linux's NFSv4
// client has answered for a file that another machine had replaced.
struct ReplacedCase {
  const char* what;
  bool link_left;
};

const ReplacedCase kReplaced[] = {
    {"the old file with no name left", false},
    {"the old file with a link left elsewhere", true},
};

// The save stops once its opening under the lock has reached the file;
// another node's save then replaces Status.Dat, as one did just before
// the lock was had while this client still held the old file for the
// name. The save opens the name again and adds its amount to that
// node's record.
// Native only: it drives strace.
TEST(ReopeningUnderTheLock, AFileReplacedOnceItWasReachedIsOpenedAgainByItsName) {
  for (const ReplacedCase& c : kReplaced) {
    SCOPED_TRACE(c.what);
    ScratchBoard board;
    ScratchBoard logs;
    board.write("Status.Dat", status_record_bytes({{5442, 10}}));
    PtySession session = save_stopped_at(board, logs, "openat", kOpeningUnderTheLock);
    bool stopped = save_stopped(session, logs);
    pid_t tool = child_of(session.pid());
    EndsTheStoppedSave ending{tool};
    ASSERT_TRUE(stopped && tool > 0) << "the save was never stopped:\n" << logs.read("trace");
    if (c.link_left) {
      ASSERT_EQ(link(board.path("Status.Dat").c_str(), board.path("Status.Old").c_str()), 0);
    }
    ASSERT_TRUE(replace_status_file(board, 20));
    kill(tool, SIGCONT);
    EXPECT_EQ(session.wait_exit(), 0) << session.screen_text();
    ending.tool = 0;
    EXPECT_EQ(session.screen_text().find("Runtime error"), std::string::npos) << session.screen_text();
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 21);
    EXPECT_FALSE(board.exists("Status.Tmp"));
    if (c.link_left) {
      EXPECT_EQ(count_at(board.read("Status.Old"), 5442), 10) << "the old file was written";
    }
  }
}

}  // namespace

namespace {

struct MissingStatxCase {
  const char* what;
  const char* error;  // statx's answer for Status.Dat, as a system without it gives
  bool replaced;      // another node's save replaces Status.Dat once it is reached
  int posts_after;
};

const MissingStatxCase kMissingStatx[] = {
    // glibc answers a kernel without statx with fstatat itself.
    {"statx unknown to the system", "ENOSYS", false, 11},
    {"statx refusing the flags", "EINVAL", false, 11},
    {"statx refusing the flags, Status.Dat replaced once reached", "EINVAL", true, 21},
};

}  // namespace

// A system without statx, or one that refuses its flags, is asked with
// fstat and stat instead: the file's links, type, identity and access
// come from them, and a file replaced once reached is opened again.
// Native only: it drives strace.
TEST(ReopeningUnderTheLock, WithoutStatxTheLooksAreFstatAndStat) {
  for (const MissingStatxCase& c : kMissingStatx) {
    SCOPED_TRACE(c.what);
    ScratchBoard board;
    ScratchBoard logs;
    board.write("Status.Dat", status_record_bytes({{5442, 10}}));
    std::vector<std::string> options = {"-P", "Status.Dat", "-P", board.path("Status.Dat"), "-e", "trace=openat,statx",
                                        "-e", std::string("inject=statx:error=") + c.error};
    if (c.replaced) {
      options.insert(options.end(),
                     {"-e", "inject=openat:signal=SIGSTOP:when=" + std::to_string(kOpeningUnderTheLock)});
    }
    PtySession session(board.dir(), under_strace(options, tool_command("Vellmsgs", {"1"}), logs.path("trace")));
    EndsTheStoppedSave ending;
    if (c.replaced) {
      bool stopped = save_stopped(session, logs);
      ending.tool = child_of(session.pid());
      ASSERT_TRUE(stopped && ending.tool > 0) << "the save was never stopped:\n" << logs.read("trace");
      ASSERT_TRUE(replace_status_file(board, 20));
      kill(ending.tool, SIGCONT);
    }
    EXPECT_EQ(session.wait_exit(), 0) << session.screen_text();
    ending.tool = 0;
    EXPECT_EQ(session.screen_text().find("Runtime error"), std::string::npos) << session.screen_text();
    EXPECT_NE(logs.read("trace").find("statx("), std::string::npos) << "statx was never asked";
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), c.posts_after);
    EXPECT_FALSE(board.exists("Status.Tmp"));
  }
}

// The identity that the check before the rename compares with is the one
// the opening under the lock was given, before the reading: a writer that
// takes no lock and writes Status.Dat in place once the save has read it
// changes it since that look, and the save gives up rather than put back
// a record without that writer's amounts.
// Native only: it drives strace.
TEST(ReopeningUnderTheLock, AWriteInPlaceAfterTheReadingUnderTheLockIsNotSavedOver) {
  ScratchBoard board;
  ScratchBoard logs;
  board.write("Status.Dat", status_record_bytes({{5442, 10}}));
  // The reading before the lock, then the one under it, which stops once
  // it has read.
  PtySession session = save_stopped_at(board, logs, "read", 2);
  bool stopped = save_stopped(session, logs);
  EndsTheStoppedSave ending{child_of(session.pid())};
  ASSERT_TRUE(stopped && ending.tool > 0) << "the save was never stopped:\n" << logs.read("trace");
  {
    std::fstream in_place(board.path("Status.Dat"), std::ios::in | std::ios::out | std::ios::binary);
    in_place << status_record_bytes({{5442, 30}});
  }
  kill(ending.tool, SIGCONT);
  EXPECT_EQ(session.wait_exit(), 162) << session.screen_text();
  ending.tool = 0;
  EXPECT_NE(session.screen_text().find("Runtime error 162 at 0000:0190."), std::string::npos)
      << session.screen_text();
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 30);
  EXPECT_FALSE(board.exists("Status.Tmp"));
}
