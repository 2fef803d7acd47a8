// The save lock, as nodes of one board meet it: runs that wait for another
// node's save land after it, a holder that dies frees the lock, the break
// key ends the wait at once with nothing saved and is no longer acted on
// once the lock is held; the lock file stays in place and is never taken
// for the status file; a file system without locks still saves, and every
// other failure of the lock ends the run with its number.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "tests/lock_probes.h"
#include "tests/processes.h"
#include "tests/pty_session.h"
#include "tests/scratch_board.h"
#include "tests/waits.h"

namespace {


std::vector<std::string> downloads(const std::string& files, const std::string& kbytes) {
  return tool_command("VELL-OUT", {files, kbytes});
}

// The download counters of the board's Status.Dat.
void expect_downloads(const ScratchBoard& board, int files, int kbytes) {
  std::string after = board.read("Status.Dat");
  EXPECT_EQ(count_at(after, 5452), files);
  EXPECT_EQ(kbytes_at(after, 5458), kbytes);
}

// A run under strace, with the given options, on a board whose counters
// stand at 10 files and 100 Kbytes while another node holds the lock: the lock is let go once the trace shows what the run was to reach
// (or the run has ended). Whether it was still waiting then, and the files
// count as it stood, come back with how the run ended.
struct RunAfterTheLock {
  bool held;  // by the other node, before the run
  bool waited;
  int before_release;
  ProcessEnd end;
};

RunAfterTheLock run_while_the_lock_is_held(const ScratchBoard& board, const std::vector<std::string>& options,
                                           const std::function<bool(const std::string&)>& reached) {
  RunAfterTheLock result{false, false, -1, {-1, ""}};
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 100}}));
  HeldSaveLock other_node(board);
  result.held = other_node.held();
  if (!result.held) return result;
  ScratchBoard logs;
  std::atomic<bool> finished{false};
  std::thread run([&] {
    result.end = run_plain(board.dir(), under_strace(options, downloads("1", "10"), logs.path("trace")));
    finished = true;
  });
  for (int i = 0; i < 1000 && !finished && !reached(logs.exists("trace") ? logs.read("trace") : ""); ++i) {
    pause_ms(10);
  }
  result.waited = !finished;
  result.before_release = count_at(board.read("Status.Dat"), 5452);
  other_node.release();
  run.join();
  return result;
}

// The run waited for the lock and saved its amounts once it was let go.
void expect_saved_once_let_go(const RunAfterTheLock& run, const ScratchBoard& board) {
  ASSERT_TRUE(run.held) << "the lock holder never took the lock";
  EXPECT_TRUE(run.waited) << "the run did not wait for the lock: " << run.end.output;
  EXPECT_EQ(run.before_release, 10) << "a run saved while the lock was held";
  EXPECT_EQ(run.end.status, 0) << run.end.output;
  expect_downloads(board, 11, 110);
}

// A run the break key ended: "^C" on the screen, the board as it was.
void expect_broken_off(const PtySession& session, const ScratchBoard& board, const std::string& before) {
  EXPECT_NE(session.screen_text().find("^C"), std::string::npos) << session.screen_text();
  EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
  EXPECT_FALSE(board.exists("Status.Tmp"));
}

TEST(SaveLock, RunsThatWaitForTheLockAllLandAfterIt) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 100}}));
  HeldSaveLock other_node(board);
  ASSERT_TRUE(other_node.held()) << "the lock holder never took the lock";
  std::atomic<int> finished{0};
  std::vector<std::thread> runs;
  for (const char* files : {"1", "2"}) {
    runs.emplace_back([&, files] {
      ProcessEnd end = run_plain(board.dir(), downloads(files, "10"));
      EXPECT_EQ(end.status, 0) << end.output;
      ++finished;
    });
  }
  pause_ms(1500);
  EXPECT_EQ(finished, 0) << "a run saved while the lock was held";
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), 10);
  other_node.release();
  for (std::thread& run : runs) run.join();
  expect_downloads(board, 13, 120);
}

TEST(SaveLock, ARunWaitingForTheLockAddsItsAmountsToWhatTheOtherNodeSaved) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 100}}));
  HeldSaveLock other_node(board);
  ASSERT_TRUE(other_node.held()) << "the lock holder never took the lock";
  PtySession session(board.dir(), downloads("1", "10"));
  ASSERT_TRUE(session.wait_for_text("Adjusted Total Downloads for Today:  11 -- 110 Kbytes"))
      << session.screen_text();
  // The other node's save: a new Status.Dat renamed into place.
  board.write("Status.New", status_record_bytes({{5452, 12}}, {{5458, 120}}));
  ASSERT_EQ(std::rename(board.path("Status.New").c_str(), board.path("Status.Dat").c_str()), 0);
  EXPECT_FALSE(board.exists("Status.Tmp")) << "the run saved without the lock";
  other_node.release();
  EXPECT_EQ(session.wait_exit(), 0);
  expect_downloads(board, 13, 130);
}

// A file system may answer a lock that another node holds with EACCES
// rather than EAGAIN (fcntl(2) allows either), and may answer the blocking
// request so as well, where it queues no waiter: here the first answer of
// the try and of the blocking request, made by the run's child (or
// thread), is EACCES (strace counts each one's calls apart). The run waits
// for the lock as for any other conflict, and neither fails nor saves
// without it.
// Native only: it drives strace.
TEST(SaveLock, AConflictAnsweredWithEaccesIsWaitedForAsAnyOther) {
  ScratchBoard board;
  // Until the two refusals are given, or the run has ended.
  RunAfterTheLock run = run_while_the_lock_is_held(
      board,
      {"-f", "-P", "Status.Lck", "-P", board.path("Status.Lck"), "-e", "trace=fcntl", "-e",
       "inject=fcntl:error=EACCES:when=1"},
      [](const std::string& trace) {
        int found = 0;
        for (std::size_t at = trace.find("INJECTED"); at != std::string::npos; at = trace.find("INJECTED", at + 1)) {
          ++found;
        }
        return found >= 2;
      });
  expect_saved_once_let_go(run, board);
}

// A kernel without open file description locks, with another node holding
// the lock: the run falls back to the process's own lock and waits for it
// in the waiting thread (strace follows only the run's thread here, so its
// first request alone is refused). The check before the rename asks for
// the lock the way the wait took it, and the save lands.
// Native only: it drives strace.
TEST(SaveLock, WithoutOpenFileDescriptionLocksARunThatWaitedForTheLockStillSaves) {
  ScratchBoard board;
  // Until the fallback's try has found the lock held, or the run has ended.
  RunAfterTheLock run = run_while_the_lock_is_held(
      board,
      {"-P", "Status.Lck", "-P", board.path("Status.Lck"), "-e", "trace=fcntl", "-e",
       "inject=fcntl:error=EINVAL:when=1"},
      [](const std::string& trace) {
        return trace.find("INJECTED") != std::string::npos &&
               (trace.find("EAGAIN") != std::string::npos || trace.find("EACCES") != std::string::npos);
      });
  expect_saved_once_let_go(run, board);
  EXPECT_FALSE(board.exists("Status.Tmp"));
}

// A node killed while it holds the lock, with other runs waiting for it:
// the lock ends with its holder, and the waiting runs save.
TEST(SaveLock, ALockWhoseHolderIsKilledIsTakenByTheRunsWaitingForIt) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 100}}));
  PtySession holder(board.dir(), tool_command("lock_holder"));
  ASSERT_TRUE(holder.wait_until([&] { return board.exists("held"); })) << "the lock holder never took the lock";
  std::vector<std::unique_ptr<PtySession>> runs;
  for (const char* files : {"1", "2"}) {
    runs.push_back(std::make_unique<PtySession>(board.dir(), downloads(files, "10")));
    ASSERT_TRUE(runs.back()->wait_for_text("Adjusted Total")) << runs.back()->screen_text();
  }
  pause_ms(300);
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), 10) << "a run saved while the lock was held";
  holder.send_signal(SIGKILL);
  ASSERT_EQ(holder.wait_exit(), 128 + SIGKILL);
  for (auto& run : runs) EXPECT_EQ(run->wait_exit(10000), 0) << run->screen_text();
  expect_downloads(board, 13, 120);
}

TEST(SaveLock, TheBreakKeyWhileTheLockIsWaitedForEndsWith255AndSavesNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::string answers;   // typed before the wait
    std::string totals;    // on the screen while the tool waits
  };
  const Case cases[] = {
      {"report mode", downloads("3", "150"), "", "Adjusted Total Downloads for Today:  15 -- 850 Kbytes"},
      {"prompt mode", tool_command("Vellmsgs"), "5\r", "Adjusted Total posts for Today:  17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchBoard board;
    std::string before = status_record_bytes({{5452, 12}, {5442, 12}}, {{5458, 700}});
    board.write("Status.Dat", before);
    HeldSaveLock other_node(board);
    ASSERT_TRUE(other_node.held()) << "the lock holder never took the lock";
    PtySession session(board.dir(), c.argv);
    if (!c.answers.empty()) {
      ASSERT_TRUE(session.wait_for_text("Amount to add")) << session.screen_text();
      session.type(c.answers);
    }
    ASSERT_TRUE(session.wait_for_text(c.totals)) << session.screen_text();
    pause_ms(300);
    session.type("\x03");
    EXPECT_EQ(session.wait_exit(5000), 255) << session.screen_text();
    expect_broken_off(session, board, before);
    // The break ends the run below the totals, which stay on the screen.
    std::size_t totals = session.screen_text().find(c.totals);
    EXPECT_NE(totals, std::string::npos) << session.screen_text();
    EXPECT_NE(session.screen_text().find("^C", totals), std::string::npos) << session.screen_text();
  }
}

// Native only: it drives strace.
TEST(SaveLock, TheBreakKeyOnceTheLockIsHeldLetsTheSaveEndWith0) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 12}}, {{5458, 700}}));
  // The flush of Status.Tmp is slowed down, so that the break lands while
  // the save is under way: once the tool is held up in that flush, with the
  // save lock held. A lock seen held is not enough: just after taking it
  // the run still looks at the break once, and rightly ends with 255.
  PtySession session(board.dir(),
                     under_strace({"-f", "-e", "trace=fsync", "-e", "inject=fsync:delay_enter=3000000:when=1"},
                                  downloads("3", "150")));
  ASSERT_TRUE(session.wait_for_text("Adjusted Total Downloads for Today:")) << session.screen_text();
  pid_t tool = child_of(session.pid());
  ASSERT_GT(tool, 0);
  ASSERT_TRUE(wait_until_in_call(tool, SYS_fsync)) << "the save never reached its flush";
  ASSERT_TRUE(first_byte_locked(board.path("Status.Lck"))) << "the save did not hold the lock";
  // The lock is on the lock file's first byte alone, as every other node's
  // save asks for it.
  EXPECT_EQ(held_lock_ranges(board.path("Status.Lck")), std::vector<std::string>{"0 0"});
  // The interrupt key's signal, sent to the tool itself: strace keeps the
  // terminal's own from reaching it.
  kill(tool, SIGINT);
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(session.screen_text().find("^C"), std::string::npos) << session.screen_text();
  expect_downloads(board, 15, 850);
}

// A run that waits holds the lock file open under its name; a lock file
// renamed or removed by a save would leave it locking a file that the next
// run no longer finds.
TEST(SaveLock, TheLockFileIsMadeOnceEmptyAndLeftInPlace) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 100}}));
  ASSERT_EQ(run_plain(board.dir(), downloads("1", "10")).status, 0);
  struct stat first;
  ASSERT_EQ(stat(board.path("Status.Lck").c_str(), &first), 0) << "no lock file";
  for (int run = 0; run < 3; ++run) ASSERT_EQ(run_plain(board.dir(), downloads("1", "10")).status, 0);
  struct stat later;
  ASSERT_EQ(stat(board.path("Status.Lck").c_str(), &later), 0) << "the lock file is gone";
  EXPECT_EQ(later.st_ino, first.st_ino) << "the lock file was made anew";
  EXPECT_EQ(later.st_size, 0);
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), 14);
  EXPECT_EQ(board.names(), (std::vector<std::string>{"Status.Dat", "Status.Lck"}));
}

// Only Status.Dat, in any letter case, is the status file.
TEST(SaveLock, TheLockFileIsNeverTakenForTheStatusFile) {
  for (const char* name : {"Status.Lck", "STATUS.LCK"}) {
    SCOPED_TRACE(name);
    ScratchBoard board;
    std::string bytes = status_record_bytes({{5442, 7}});
    board.write(name, bytes);
    ProcessEnd end = run_plain(board.dir(), tool_command("Vellmsgs", {"1"}));
    EXPECT_EQ(end.status, 0);
    EXPECT_NE(end.output.find("could not find the Status.Dat file"), std::string::npos) << end.output;
    EXPECT_TRUE(board.read(name) == bytes) << name << " changed";
    EXPECT_EQ(board.names(), std::vector<std::string>{name});
  }
}

// What the file system answers to the lock file's opening and locking,
// injected: the answers of a file system without locks let the save go
// on without one, as before; any other failure ends the run with its
// number at the lock's step, nothing saved.
// Native only: it drives strace.
TEST(SaveLock, AFileSystemWithoutLocksStillSavesAndEveryOtherLockFailureEndsWithItsNumber) {
  struct Fault {
    const char* inject;  // on the calls on Status.Lck
    bool lock_file_there;
    int status;
    const char* report;  // none for a save that lands
  };
  const Fault faults[] = {
      {"fcntl:error=ENOLCK", true, 0, nullptr},
      {"fcntl:error=EOPNOTSUPP", true, 0, nullptr},
      {"fcntl:error=EINVAL", true, 0, nullptr},
      // A kernel without open file description locks: the process's own
      // lock, which the check before the rename asks for the same way.
      {"fcntl:error=EINVAL:when=1", true, 0, nullptr},
      {"fcntl:error=EIO", true, 160, "Runtime error 160 at 0000:0120."},
      // The check before the rename (after the lock and the look for
      // earlier waiters) finds the lock held by another, which a file
      // system may answer with EACCES as well: nothing saved.
      {"fcntl:error=EAGAIN:when=3", true, 162, "Runtime error 162 at 0000:0188."},
      {"fcntl:error=EACCES:when=3", true, 162, "Runtime error 162 at 0000:0188."},
      {"fcntl:error=EDEADLK", true, 162, "Runtime error 162 at 0000:0120."},
      {"fcntl:error=ENOMEM", true, 162, "Runtime error 162 at 0000:0120."},
      {"openat:error=EMFILE", true, 4, "Runtime error 004 at 0000:0120."},
      {"openat:error=ENFILE", true, 4, "Runtime error 004 at 0000:0120."},
      {"openat:error=EIO", true, 161, "Runtime error 161 at 0000:0120."},
      // The first opening finds no lock file; the one that makes it fails.
      {"openat:error=EMFILE:when=2", false, 4, "Runtime error 004 at 0000:0120."},
      {"openat:error=ENOSPC:when=2", false, 101, "Runtime error 101 at 0000:0120."},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.inject);
    ScratchBoard board;
    std::string before = status_record_bytes({{5452, 12}}, {{5458, 700}});
    board.write("Status.Dat", before);
    if (fault.lock_file_there) board.write("Status.Lck", "");
    std::vector<std::string> options{"-P", "Status.Lck", "-P", board.path("Status.Lck"), "-e",
                                     std::string("inject=") + fault.inject};
    ProcessEnd end = run_plain(board.dir(), under_strace(options, downloads("3", "150")));
    EXPECT_EQ(end.status, fault.status) << end.output;
    if (fault.report == nullptr) {
      EXPECT_EQ(end.output.find("Runtime error"), std::string::npos) << end.output;
      EXPECT_TRUE(board.read("Status.Dat") == status_record_bytes({{5452, 15}}, {{5458, 850}}))
          << "the amounts were not saved";
    } else {
      EXPECT_NE(end.output.find(std::string(fault.report) + "\r\n"), std::string::npos) << end.output;
      EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
    }
    EXPECT_FALSE(board.exists("Status.Tmp"));
  }
}

// A Status.Lck that is no regular file (left by hand, or made by someone
// who may write the board directory): the run ends at the lock's step with
// its number and nothing saved, at once; it never waits on it, locks what a
// link points to, or goes round without end.
// Not under wine: other users and Unix permission bits and owners; wine runs only
// as the owner of its prefix, and Windows keeps a file's access in its access list.
TEST(SaveLock, ALockFileThatIsNoRegularFileEndsTheRunAtOnceAndSavesNothing) {
  struct Case {
    const char* what;
    void (*make)(const ScratchBoard& board, const std::string& elsewhere);
  };
  const Case cases[] = {
      {"a named pipe", [](const ScratchBoard& board, const std::string&) {
         ASSERT_EQ(mkfifo(board.path("Status.Lck").c_str(), 0660), 0);
       }},
      {"a directory", [](const ScratchBoard& board, const std::string&) {
         ASSERT_EQ(mkdir(board.path("Status.Lck").c_str(), 0770), 0);
       }},
      {"a link to nowhere", [](const ScratchBoard& board, const std::string& elsewhere) {
         ASSERT_EQ(symlink((elsewhere + "/missing").c_str(), board.path("Status.Lck").c_str()), 0);
       }},
      {"a link to a file elsewhere", [](const ScratchBoard& board, const std::string& elsewhere) {
         ASSERT_EQ(symlink((elsewhere + "/target").c_str(), board.path("Status.Lck").c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchBoard board;
    ScratchBoard elsewhere;
    elsewhere.write("target", "kept\n");
    std::string before = status_record_bytes({{5452, 12}}, {{5458, 700}});
    board.write("Status.Dat", before);
    c.make(board, elsewhere.dir());
    std::vector<std::string> argv{"timeout", "10"};
    for (const std::string& word : downloads("3", "150")) argv.push_back(word);
    ProcessEnd end = run_plain(board.dir(), argv);
    EXPECT_NE(end.status, 0) << end.output;
    EXPECT_NE(end.status, 124) << "still at the lock after 10 s";
    EXPECT_NE(end.output.find(" at 0000:0120.\r\n"), std::string::npos) << end.output;
    EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
    EXPECT_FALSE(board.exists("Status.Tmp"));
    EXPECT_EQ(elsewhere.names(), std::vector<std::string>{"target"});
  }
}

// The break key while the lock file cannot be had yet: a file system whose
// opening says it is missing and whose making says it is there (a stale
// name cache), or a lock file this user may not open yet (another user's
// run is giving it its access). The run ends at once with 255, as while
// another node holds the lock.
// Native only: it drives strace.
TEST(SaveLock, TheBreakKeyWhileTheLockFileCannotBeOpenedEndsWith255) {
  struct Case {
    const char* what;
    std::vector<std::string> injections;  // on the calls that name Status.Lck
  };
  const Case cases[] = {
      // Missing to open, there to link to: the link that gives a lock file
      // made unnamed its name finds one there.
      {"missing to open, there to link to", {"-e", "inject=openat:error=ENOENT", "-e", "inject=linkat:error=EEXIST"}},
      {"not to be opened by this user", {"-e", "inject=openat:error=EACCES:delay_exit=100000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchBoard board;
    std::string before = status_record_bytes({{5452, 12}}, {{5458, 700}});
    board.write("Status.Dat", before);
    board.write("Status.Lck", "");
    std::vector<std::string> options{"-P", "Status.Lck", "-P", board.path("Status.Lck"), "-e", "trace=openat,linkat"};
    options.insert(options.end(), c.injections.begin(), c.injections.end());
    ScratchBoard logs;
    PtySession session(board.dir(), under_strace(options, downloads("3", "150"), logs.path("trace")));
    ASSERT_TRUE(session.wait_for_text("Adjusted Total Downloads for Today:  15 -- 850 Kbytes"))
        << session.screen_text();
    // The first refusal: the run now tries for the lock file again and again.
    ASSERT_TRUE(session.wait_until([&] { return logs.read("trace").find("(INJECTED)") != std::string::npos; }))
        << "the run never tried to open the lock file";
    pid_t tool = child_of(session.pid());
    ASSERT_GT(tool, 0);
    kill(tool, SIGINT);
    EXPECT_EQ(session.wait_exit(5000), 255) << session.screen_text();
    expect_broken_off(session, board, before);
    if (session.wait_exit(0) < 0) kill(tool, SIGKILL);
  }
}

// Two runs on a board that has no lock file yet: the first finds it
// missing and is held up just before it makes it, while the second makes
// it and saves; the first's own making then finds it there, and it opens
// the one the second made and saves too.
// Native only: it drives strace.
TEST(SaveLock, ARunThatFindsTheLockFileMadeMeanwhileOpensItAndSaves) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 100}}));
  ScratchBoard logs;
  std::string trace = logs.path("openat.trace");
  ProcessEnd first_end{-1, ""};
  std::thread first([&] {
    first_end = run_plain(board.dir(), under_strace({"-P", "Status.Lck", "-P", board.path("Status.Lck"), "-e",
                                                     "trace=openat", "-e", "inject=openat:delay_enter=1500000:when=2"},
                                                    downloads("1", "10"), trace));
  });
  bool held = false;
  for (int i = 0; i < 1000 && !held; ++i) {
    held = logs.read("openat.trace").find("ENOENT") != std::string::npos;
    if (!held) pause_ms(10);
  }
  ProcessEnd second = run_plain(board.dir(), downloads("2", "20"));
  first.join();
  ASSERT_TRUE(held) << "the first run never looked for the lock file";
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(first_end.status, 0) << first_end.output;
  expect_downloads(board, 13, 130);
  EXPECT_EQ(board.names(), (std::vector<std::string>{"Status.Dat", "Status.Lck"}));
}

// On a board shared by machines, another machine's save renames its new
// Status.Dat into place while this run looks for the file, and a cluster
// file system may answer that instant with "no such file" (GlusterFS
// does, now and then, with many runs at once): the not-found screen
// there would end the run with 0 and its amounts lost. The first two
// openings (the second after the search for the name in any letter case)
// answer so here; the file is there all along, and the run saves.
// Native only: it drives strace.
TEST(SaveLock, AStatusFileMissingForAnInstantWhileAnotherNodeReplacesItIsStillSavedTo) {
  // A cluster file system answers for a name that another node is
  // replacing: missing (both looks of the first opening, by the name and by
  // its letter case), a stale handle at the opening (GlusterFS, when the
  // file that the name was looked up as is gone by the opening), or a
  // handle of the file it had just before, at the look at its type or at
  // its first reading.
  for (const char* inject : {"inject=openat:error=ENOENT:when=1..2", "inject=openat:error=ESTALE:when=1",
                             "inject=statx:error=ESTALE:when=1", "inject=read:error=ESTALE:when=1"}) {
    SCOPED_TRACE(inject);
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 100}}));
    ProcessEnd end = run_plain(board.dir(), under_strace({"-P", "Status.Dat", "-P", board.path("Status.Dat"), "-e",
                                                          "trace=openat,fstat,newfstatat,statx,read", "-e", inject},
                                                         downloads("1", "10")));
    EXPECT_EQ(end.output.find("could not find the Status.Dat file"), std::string::npos) << end.output;
    EXPECT_EQ(end.status, 0) << end.output;
    expect_downloads(board, 11, 110);
  }
}

// Another machine's save renames its new Status.Dat into place while this
// run, on a board without a lock file yet, reads the status file's access
// for the lock file it makes: the client answers for the file that the
// name stood for a moment before, which its server no longer knows (seen
// over NFSv4), at the opening or at the look at the file opened. The run
// reads the access again and saves; only a file that stays stale ends it
// at the lock's step, nothing saved.
// Native only: it drives strace.
TEST(SaveLock, AStatusFileStaleWhileTheLockFileIsMadeIsReadAgain) {
  struct Case {
    const char* inject;  // on the calls on Status.Dat
    int status;
  };
  // The second opening of Status.Dat is the making's, and so are the
  // second look at a type and the first look at the file's status.
  const Case cases[] = {
      {"inject=openat:error=ESTALE:when=2", 0},
      {"inject=openat:error=ESTALE:when=2..3", 0},
      {"inject=statx:error=ESTALE:when=2", 0},
      {"inject=newfstatat:error=ESTALE:when=1", 0},
      {"inject=openat:error=ESTALE:when=2+", 162},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inject);
    ScratchBoard board;
    std::string before = status_record_bytes({{5452, 10}}, {{5458, 100}});
    board.write("Status.Dat", before);
    ScratchBoard logs;
    ProcessEnd end = run_plain(board.dir(), under_strace({"-P", "Status.Dat", "-P", board.path("Status.Dat"), "-e",
                                                          "trace=openat,fstat,newfstatat,statx,read", "-e", c.inject},
                                                         downloads("1", "10"), logs.path("trace")));
    EXPECT_EQ(end.status, c.status) << end.output << logs.read("trace");
    if (c.status == 0) {
      expect_downloads(board, 11, 110);
    } else {
      EXPECT_NE(end.output.find("Runtime error 162 at 0000:0120.\r\n"), std::string::npos) << end.output;
      EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
    }
    EXPECT_FALSE(board.exists("Status.Tmp"));
  }
}

// The second look for Status.Dat is made under the lock, not merely once
// more: while the other node's save holds the lock the run shows nothing,
// and its totals, once it has the lock, are those that save left.
// Native only: it drives strace.
TEST(SaveLock, AStatusFileStaleAtTheFirstOpeningIsLookedForAgainOnlyOnceTheLockIsHeld) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 100}}));
  HeldSaveLock other_node(board);
  ASSERT_TRUE(other_node.held()) << "the lock holder never took the lock";
  ScratchBoard logs;
  PtySession session(board.dir(), under_strace({"-P", "Status.Dat", "-P", board.path("Status.Dat"), "-e",
                                                "trace=openat", "-e", "inject=openat:error=ESTALE:when=1"},
                                               downloads("1", "10"), logs.path("trace")));
  // The first opening's stale answer, then a while in which the run must
  // show nothing.
  ASSERT_TRUE(session.wait_until([&] { return logs.read("trace").find("(INJECTED)") != std::string::npos; }))
      << "the run never opened Status.Dat";
  pause_ms(1500);
  EXPECT_EQ(session.screen_text().find("Total"), std::string::npos)
      << "the run looked for Status.Dat again without waiting for the lock\n"
      << session.screen_text();
  board.write("Status.Dat", status_record_bytes({{5452, 20}}, {{5458, 200}}));  // the other node's save
  other_node.release();
  EXPECT_TRUE(session.wait_for_text("Adjusted Total Downloads for Today:  21 -- 210 Kbytes")) << session.screen_text();
  EXPECT_EQ(session.wait_exit(), 0) << session.screen_text();
  expect_downloads(board, 21, 210);
}

// A Status.Dat missing at the first look is looked for again under the
// save lock, which another node holds: the break key ends that wait too,
// with nothing saved, no not-found screen and no banner, be the file
// still missing or put back by the other node meanwhile. The file is put
// back once the run's request for the lock waits in the kernel's list of
// locks, which wine's locks, kept by the wineserver, never reach.
TEST(SaveLock, TheBreakKeyWhileAMissingStatusFileIsLookedForAgainEndsWith255) {
  for (bool put_back : {false, true}) {
    if (put_back && windows_programs()) continue;
    SCOPED_TRACE(put_back ? "put back during the wait" : "still missing");
    ScratchBoard board;
    std::string before = status_record_bytes({{5452, 10}}, {{5458, 100}});
    board.write("Status.Dat", before);
    HeldSaveLock other_node(board);
    ASSERT_TRUE(other_node.held()) << "the lock holder never took the lock";
    ASSERT_EQ(unlink(board.path("Status.Dat").c_str()), 0);
    PtySession session(board.dir(), downloads("3", "150"));
    // The break key is the run's once it has the terminal (wine's console
    // takes it only for a read, which this run never makes); a while later
    // the run waits for the lock (the break ends it with 255 before the wait
    // as well).
    if (!windows_programs()) {
      ASSERT_TRUE(session.wait_until([&] { return (session.modes().c_lflag & ICANON) == 0; }))
          << "the run never took the terminal";
    }
    pause_ms(300);
    if (put_back) {
      ASSERT_TRUE(session.wait_until([&] { return lock_lines_on(board.path("Status.Lck"), true) == 1; }))
          << "the run never waited for the lock";
      board.write("Status.Dat", before);
    }
    session.type("\x03");
    EXPECT_EQ(session.wait_exit(5000), 255) << session.screen_text();
    EXPECT_EQ(session.screen_text().find("could not find"), std::string::npos) << session.screen_text();
    EXPECT_EQ(session.screen_text().find("VELL-OUT"), std::string::npos) << session.screen_text();
    EXPECT_NE(session.screen_text().find("^C"), std::string::npos) << session.screen_text();
    if (put_back) {
      EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
    } else {
      EXPECT_FALSE(board.exists("Status.Dat"));
    }
    other_node.release();
  }
}

// The second look at Status.Dat takes the save lock only for that look:
// while the operator answers the questions, another node may save.
// Native only: it drives strace.
TEST(SaveLock, TheSecondLookAtStatusDatLetsGoOfTheLockBeforeTheQuestions) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 100}}));
  PtySession session(board.dir(), under_strace({"-P", "Status.Dat", "-P", board.path("Status.Dat"), "-e",
                                                "trace=openat", "-e", "inject=openat:error=ENOENT:when=1..2"},
                                               tool_command("Vellmsgs")));
  ASSERT_TRUE(session.wait_for_text("Amount to add")) << session.screen_text();
  // Another node's try for the lock, which must not have to wait.
  ASSERT_TRUE(board.exists("Status.Lck")) << "no lock file";
  EXPECT_TRUE(save_lock_is_free(board.path("Status.Lck"))) << "the questions keep the save lock";
  session.type("5\r");
  EXPECT_EQ(session.wait_exit(5000), 0) << session.screen_text();
}

}  // namespace

namespace {

// A lock file name that a cache of names answers as missing at each
// opening and as there at each making: the run gives up after its polls
// with 5 and saves nothing, instead of trying for ever.
// Native only: it drives strace.
TEST(SaveLock, ALockFileNameMissingAndThereAtOnceEndsWith5) {
  ScratchBoard board;
  std::string before = status_record_bytes({{5452, 10}}, {{5458, 100}});
  board.write("Status.Dat", before);
  std::vector<std::string> argv{"timeout", "30"};
  for (const std::string& word : under_strace({"-P", "Status.Lck", "-P", board.path("Status.Lck"), "-e",
                                               "trace=openat", "-e", "inject=openat:error=ENOENT"},
                                              downloads("1", "10"))) {
    argv.push_back(word);
  }
  ProcessEnd end = run_plain(board.dir(), argv);
  EXPECT_EQ(end.status, 5) << "124: still trying; " << end.output;
  EXPECT_NE(end.output.find("Runtime error 005"), std::string::npos) << end.output;
  EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
  EXPECT_FALSE(board.exists("Status.Tmp"));
}

}  // namespace
