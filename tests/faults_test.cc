// Faults as a board meets them, for both kinds of tool in both modes: a
// kill at every system call, the platform's failures injected at each step
// of reading and saving (each giving the system's number for it), a really
// full disk, a read-only directory and an unreadable status file.
// Whatever happens, "Status.Dat" holds the whole old or the whole new record;
// and the save's calls come in the order that makes the new one durable.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/board_users.h"
#include "tests/processes.h"
#include "tests/scratch_board.h"

namespace {

struct RunCase {
  const char* what;
  const char* tool;
  std::vector<std::string> amounts;  // none: prompt mode
  std::string answers;               // typed answers, one a line
  std::size_t count_field;
  std::size_t kbytes_field;          // 0 for a single tool
};

const RunCase kRuns[] = {
    {"pair tool, report mode", "VELL-OUT", {"3", "150"}, "", 5452, 5458},
    {"pair tool, prompt mode", "VELL-OUT", {}, "3\n150\n", 5452, 5458},
    {"single tool, report mode", "Vellmsgs", {"5"}, "", 5442, 0},
    {"single tool, prompt mode", "Vellmsgs", {}, "5\n", 5442, 0},
};

void PrintTo(const RunCase& run, std::ostream* out) { *out << run.what; }

std::string record_before(const RunCase& run) {
  return status_record_bytes({{run.count_field, 12}}, {{run.kbytes_field, 700}});
}

std::string record_after(const RunCase& run) {
  bool pair = run.kbytes_field != 0;
  return status_record_bytes({{run.count_field, pair ? 15 : 17}}, {{run.kbytes_field, pair ? 850 : 700}});
}

std::vector<std::string> command(const RunCase& run) { return tool_command(run.tool, run.amounts); }

// Every system call of one run, by name, with how often it is made.
std::map<std::string, int> system_calls_of(const ScratchBoard& board, const RunCase& run) {
  std::string log = board.path("calls.log");
  run_plain(board.dir(), under_strace({}, command(run), log), run.answers);
  std::map<std::string, int> calls;
  std::istringstream lines(board.read("calls.log"));
  std::filesystem::remove(log);
  for (std::string line; std::getline(lines, line);) {
    std::size_t paren = line.find('(');
    if (paren != std::string::npos && paren > 0 && line[0] != '+' && line[0] != '-') {
      ++calls[line.substr(0, paren)];
    }
  }
  return calls;
}

class KillSweep : public ::testing::TestWithParam<RunCase> {};

TEST_P(KillSweep, AKillAtAnySystemCallLeavesTheWholeOldOrNewRecord) {
  const RunCase& run = GetParam();
  ScratchBoard board;
  std::string before = record_before(run);
  std::string after = record_after(run);
  board.write("Status.Dat", before);
  std::map<std::string, int> calls = system_calls_of(board, run);
  ASSERT_TRUE(calls.count("rename") && calls.count("fsync")) << "the run never saved";
  ASSERT_TRUE(board.read("Status.Dat") == after) << "the traced run did not save its amounts";

  int tried = 0;
  int left_old = 0;
  int left_new = 0;
  for (const auto& [name, count] : calls) {
    for (int n = 1; n <= count; ++n) {
      board.write("Status.Dat", before);
      std::filesystem::remove(board.path("Status.Tmp"));
      std::string inject = "inject=" + name + ":signal=KILL:when=" + std::to_string(n);
      ProcessEnd end = run_plain(board.dir(), under_strace({"-e", inject}, command(run)), run.answers);
      ++tried;
      std::string found = board.read("Status.Dat");
      ASSERT_TRUE(found == before || found == after)
          << "killed at " << name << " #" << n << ": Status.Dat holds " << found.size() << " bytes"
          << (found.size() == before.size() ? ", mixed" : "") << "; status " << end.status;
      ++(found == before ? left_old : left_new);
    }
  }
  std::cout << "[ kill sweep ] " << run.what << ": " << tried << " kill points over " << calls.size()
            << " system calls; " << left_old << " left the old record, " << left_new << " the new one"
            << std::endl;
  EXPECT_GT(left_old, 0);
  EXPECT_GT(left_new, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfRun, KillSweep, ::testing::ValuesIn(kRuns),
                         [](const auto& info) {
                           std::string name = info.param.what;
                           std::string clean;
                           for (char ch : name) if (std::isalnum(static_cast<unsigned char>(ch))) clean += ch;
                           return clean;
                         });

TEST(InjectedFault, EachFailingCallGivesItsNumberAtItsStepAndKeepsTheOldFile) {
  // The platform's failure codes as they reach the board: each injected at
  // one real call on one of the two files, each reported with the system's
  // number and the step that failed.
  struct Fault {
    const char* syscall;
    const char* error;
    const char* file;  // only the calls on this file fail
    int status;
    const char* report;
    const char* when = "";  // which of the calls fails: all from that one on
    // Only the calls by the file's name fail, in whichever of the run's
    // threads they are made (each thread counts its own calls).
    bool by_name_in_any_thread = false;
    mode_t mode = 0;  // of Status.Dat, where not as the test makes it
  };
  const Fault faults[] = {
      {"read", "EIO", "Status.Dat", 161, "Runtime error 161 at 0000:0110."},
      // The reading again under the lock.
      {"read", "EIO", "Status.Dat", 161, "Runtime error 161 at 0000:0130.", ":when=2"},
      {"read", "EBADMSG", "Status.Dat", 154, "Runtime error 154 at 0000:0110."},
      {"unlink", "EBUSY", "Status.Tmp", 5, "Runtime error 005 at 0000:0148."},
      {"openat", "ENOTDIR", "Status.Tmp", 3, "Runtime error 003 at 0000:0148."},
      {"openat", "EMFILE", "Status.Tmp", 4, "Runtime error 004 at 0000:0148."},
      // Bits that the new file is not made with already: its group may
      // differ at first.
      {"fchmod", "EPERM", "Status.Tmp", 5, "Runtime error 005 at 0000:0150.", "", false, 0640},
      {"write", "ENOSPC", "Status.Tmp", 101, "Runtime error 101 at 0000:0158."},
      {"write", "EIO", "Status.Tmp", 160, "Runtime error 160 at 0000:0158."},
      {"fsync", "EDQUOT", "Status.Tmp", 101, "Runtime error 101 at 0000:0160."},
      {"fsync", "EIO", "Status.Tmp", 160, "Runtime error 160 at 0000:0160."},
      {"fsync", "ENOMEM", "Status.Tmp", 162, "Runtime error 162 at 0000:0160."},
      // The look at Status.Tmp's handle once it is flushed, asked of its
      // file system (after the look at its owner and mode as it was made),
      // which comes before any look at it by its name.
      {"statx", "EIO", "Status.Tmp", 161, "Runtime error 161 at 0000:0198.", ":when=2"},
      // The look at Status.Dat's handle under the lock, asked of its file
      // system (after the looks at its type at the two openings before).
      {"statx", "EIO", "Status.Dat", 161, "Runtime error 161 at 0000:0128.", ":when=3"},
      // The look at Status.Dat by its name at that opening, asked of its
      // file system: the file the name stands for is the one opened.
      {"statx", "EIO", "Status.Dat", 161, "Runtime error 161 at 0000:0128.", ":when=4"},
      // The looks by name just before the rename, made at once: each one's
      // own failure is reported (Status.Dat's after those looks at the
      // opening; Status.Tmp is looked at by its name once).
      {"statx", "EIO", "Status.Dat", 161, "Runtime error 161 at 0000:0190.", ":when=5"},
      {"newfstatat", "EIO", "Status.Tmp", 161, "Runtime error 161 at 0000:01A0.", "", true},
      {"rename", "ENOENT", "Status.Tmp", 2, "Runtime error 002 at 0000:0170."},
      {"rename", "EACCES", "Status.Tmp", 5, "Runtime error 005 at 0000:0170."},
      {"rename", "EXDEV", "Status.Tmp", 17, "Runtime error 017 at 0000:0170."},
      {"rename", "EROFS", "Status.Tmp", 150, "Runtime error 150 at 0000:0170."},
  };
  int tried = 0;
  for (const RunCase& run : kRuns) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE(std::string(run.what) + ": " + fault.syscall + " " + fault.error + fault.when);
      ScratchBoard board;
      std::string before = record_before(run);
      board.write("Status.Dat", before);
      if (fault.mode != 0) {
        ASSERT_EQ(chmod(board.path("Status.Dat").c_str(), fault.mode), 0);
      }
      // A Status.Tmp left by an earlier run, which the save clears away:
      // only a name that is there is removed.
      if (std::string(fault.syscall) == "unlink") board.write("Status.Tmp", "left by an earlier run");
      // The name as the calls by name give it, and the whole path that
      // stands for the calls on a handle.
      std::vector<std::string> options{"-P", fault.file, "-P", board.path(fault.file), "-e",
                                       std::string("inject=") + fault.syscall + ":error=" + fault.error +
                                           fault.when};
      if (fault.by_name_in_any_thread) options = {"-f", "-P", fault.file, "-e", options.back()};
      ProcessEnd end = run_plain(board.dir(), under_strace(options, command(run)), run.answers);
      ++tried;
      EXPECT_EQ(end.status, fault.status) << end.output;
      EXPECT_NE(end.output.find(std::string(fault.report) + "\r\n"), std::string::npos) << end.output;
      EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
    }
  }
  std::cout << "[ faults ] " << tried << " injected faults, each ended with its number and the old record"
            << std::endl;
}

TEST(InjectedFault, AnAccessListThatCannotBeReadOrGivenEndsTheRunAndKeepsTheOldFile) {
  // The board's access lists: an entry of the helper's on Status.Dat, or a
  // default list of the board directory that the new file must not keep.
  struct Fault {
    const char* what;
    std::vector<std::string> setfacl;  // on the board, "-" for the directory
    const char* syscall;
    const char* error;
    const char* file;
    int status;
    const char* report;
    bool given_away;  // Status.Dat owned by another user, whom the new file must get
  };
  const Fault faults[] = {
      {"the old list unreadable", {"-m", "u:2002:rw", "Status.Dat"}, "fgetxattr", "EIO", "Status.Dat", 161,
       "Runtime error 161 at 0000:0138.", false},
      {"no room for the list", {"-m", "u:2002:rw", "Status.Dat"}, "fsetxattr", "ENOSPC", "Status.Tmp", 101,
       "Runtime error 101 at 0000:0150.", false},
      {"no lists kept", {"-m", "u:2002:rw", "Status.Dat"}, "fsetxattr", "EOPNOTSUPP", "Status.Tmp", 5,
       "Runtime error 005 at 0000:0150.", false},
      {"the directory's default list stuck", {"-d", "-m", "u:2002:rw", "-"}, "fremovexattr", "EIO", "Status.Tmp",
       160, "Runtime error 160 at 0000:0150.", false},
      {"the owner not given", {}, "fchown", "EIO", "Status.Tmp", 160, "Runtime error 160 at 0000:0150.", true},
  };
  const RunCase& run = kRuns[0];
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    ScratchBoard board;
    std::string before = record_before(run);
    board.write("Status.Dat", before);
    // The lock file of an earlier run: the faults are the new Status.Dat's.
    board.write("Status.Lck", "");
    if (fault.given_away) {
      ASSERT_EQ(chown(board.path("Status.Dat").c_str(), 2002, 2002), 0);
    }
    if (!fault.setfacl.empty()) {
      std::vector<std::string> setfacl{"setfacl"};
      for (const std::string& word : fault.setfacl) setfacl.push_back(word == "-" ? board.dir() : with_made_up_ids(word));
      ASSERT_EQ(run_plain(board.dir(), setfacl).status, 0);
    }
    std::vector<std::string> options{"-P", fault.file, "-P", board.path(fault.file), "-e",
                                     std::string("inject=") + fault.syscall + ":error=" + fault.error};
    ProcessEnd end = run_plain(board.dir(), under_strace(options, command(run)), run.answers);
    EXPECT_EQ(end.status, fault.status) << end.output;
    EXPECT_NE(end.output.find(std::string(fault.report) + "\r\n"), std::string::npos) << end.output;
    EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
    EXPECT_EQ(board.names(), (std::vector<std::string>{"Status.Dat", "Status.Lck"}));
  }
}

TEST(InjectedFault, AnAccessListThatGrowsWhileItIsReadIsAskedForAgain) {
  // The list is asked for its size, then fetched; an entry added between
  // the two makes the fetch too small (ERANGE), and the list is asked for
  // again, not dropped nor taken for a failure.
  const RunCase& run = kRuns[0];
  ScratchBoard board;
  board.write("Status.Dat", record_before(run));
  ASSERT_EQ(run_plain(board.dir(), {"setfacl", "-m", with_made_up_ids("u:2002:rw"), board.path("Status.Dat")}).status, 0);
  std::vector<std::string> options{"-P", board.path("Status.Dat"), "-e", "inject=fgetxattr:error=ERANGE:when=2"};
  ProcessEnd end = run_plain(board.dir(), under_strace(options, command(run)), run.answers);
  EXPECT_EQ(end.status, 0) << end.output;
  EXPECT_TRUE(board.read("Status.Dat") == record_after(run)) << "the new record is not in place";
  ProcessEnd list = run_plain(board.dir(), {"getfacl", "-n", board.path("Status.Dat")});
  EXPECT_NE(list.output.find(with_made_up_ids("user:2002:rw-")), std::string::npos) << list.output;
}

// A failure after the rename: the flush of the board directory, or the
// closing of the new file, which was flushed before the rename (a network
// file system's server lost just then). The amounts were saved, and the
// report says so by its site.
TEST(DurableSave, AFailureAfterTheRenameEndsWithItsNumberThoughTheNewRecordIsInPlace) {
  struct Fault {
    const char* what;
    bool on_directory;  // the calls on the board directory fail, else those on Status.Dat
    const char* inject;
    const char* report;
    int status = 160;
    // The board directory is flushed after the failure all the same: the
    // rename is made durable before the run reports a failure after it.
    bool directory_flushed_after = false;
  };
  const Fault faults[] = {
      {"the flush of the directory", true, "inject=fsync:error=EIO", "Runtime error 160 at 0000:0178.\r\n"},
      // Off this machine's disks it is opened before the rename, with the
      // looks, and its failure is reported after the rename.
      {"the opening of the directory", true, "inject=openat:error=EIO", "Runtime error 161 at 0000:0178.\r\n", 161},
      // The new file has the old one's name by its closing, Status.Dat's
      // third after those of its two readings.
      {"the closing of the new file", false, "inject=close:error=EIO:when=3", "Runtime error 160 at 0000:01B0.\r\n",
       160, true},
  };
  const RunCase& run = kRuns[0];
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    ScratchBoard board;
    board.write("Status.Dat", record_before(run));
    // The lock file of an earlier run, whose making would close Status.Dat
    // once more.
    board.write("Status.Lck", "");
    // The directory by its whole path, and as "." for its opening.
    std::vector<std::string> options{"-f", "-P", fault.on_directory ? board.dir() : board.path("Status.Dat"), "-e",
                                     fault.inject};
    if (fault.on_directory) options.insert(options.begin() + 1, {"-P", "."});
    // The directory's calls traced too, the failure still on the new file.
    if (fault.directory_flushed_after) options.insert(options.begin() + 1, {"-P", ".", "-P", board.dir()});
    std::string log = board.path("calls.log");
    ProcessEnd end = run_plain(board.dir(), under_strace(options, command(run), log), run.answers);
    std::string calls = board.read("calls.log");
    std::filesystem::remove(log);
    if (fault.directory_flushed_after) {
      std::size_t failed = calls.find("(INJECTED)");
      ASSERT_NE(failed, std::string::npos) << calls;
      EXPECT_NE(calls.find("fsync(", failed), std::string::npos) << "the directory was not flushed\n" << calls;
    }
    EXPECT_EQ(end.status, fault.status) << end.output;
    EXPECT_NE(end.output.find(fault.report), std::string::npos) << end.output;
    EXPECT_TRUE(board.read("Status.Dat") == record_after(run)) << "the new record is not in place";
    EXPECT_EQ(board.names(), (std::vector<std::string>{"Status.Dat", "Status.Lck"}));
  }
}

// A file system that cannot flush a directory at all (fsync on it answers
// EINVAL): the rename is as durable as it makes it, and the run ends with
// 0, so that a script does not run it again and count its amounts twice.
TEST(DurableSave, ADirectoryFlushThatTheFileSystemDoesNotSupportStillEndsWith0) {
  const RunCase& run = kRuns[0];
  ScratchBoard board;
  board.write("Status.Dat", record_before(run));
  std::vector<std::string> options{"-P", board.dir(), "-e", "inject=fsync:error=EINVAL"};
  ProcessEnd end = run_plain(board.dir(), under_strace(options, command(run)), run.answers);
  EXPECT_EQ(end.status, 0) << end.output;
  EXPECT_EQ(end.output.find("Runtime error"), std::string::npos) << end.output;
  EXPECT_TRUE(board.read("Status.Dat") == record_after(run)) << "the new record is not in place";
}

// What one line of a trace made with strace -y does to the board: "write",
// "fsync", "truncate", "close", "rename" or "unlink", then the board's names
// it acts on ("." for the board directory itself); empty when it touches
// none of them.
std::string board_step(const std::string& line, const std::string& board_dir) {
  static const std::map<std::string, std::string> verbs = {
      {"write", "write"},   {"pwrite64", "write"},     {"writev", "write"},   {"pwritev", "write"},
      {"pwritev2", "write"}, {"fsync", "fsync"},       {"fdatasync", "fsync"}, {"ftruncate", "truncate"},
      {"truncate", "truncate"}, {"fallocate", "truncate"}, {"close", "close"}, {"rename", "rename"},
      {"renameat", "rename"}, {"renameat2", "rename"}, {"unlink", "unlink"}, {"unlinkat", "unlink"},
      {"open", "open"},     {"openat", "open"},        {"creat", "truncate"},
  };
  // name(arguments), blanks that line the results up, then = and the result.
  static const std::regex call(R"(^(\w+)\((.*)\) *= )");
  std::smatch parts;
  if (!std::regex_search(line, parts, call)) return "";
  auto verb = verbs.find(parts[1]);
  if (verb == verbs.end()) return "";
  std::string args = parts[2];
  auto board_name = [&](const std::string& path) -> std::string {
    if (path == board_dir) return ".";
    std::string name = path.rfind(board_dir + "/", 0) == 0 ? path.substr(board_dir.size() + 1) : path;
    return name == "Status.Dat" || name == "Status.Tmp" ? name : "";
  };
  std::string step = verb->second;
  // A call on a handle names it by its first argument, 6</board/Status.Tmp>;
  // a call on names by its quoted arguments.
  static const std::regex handle(R"(^(\d+)<([^>]*)>)");
  static const std::regex quoted(R"re("([^"]*)")re");
  std::smatch found;
  if (std::regex_search(args, found, handle)) {
    std::string name = board_name(found[2]);
    if (name.empty()) return "";
    step += " " + name;
  } else {
    bool any = false;
    for (auto at = std::sregex_iterator(args.begin(), args.end(), quoted); at != std::sregex_iterator(); ++at) {
      std::string name = board_name((*at)[1]);
      if (!name.empty()) step += " " + name;
      any = any || !name.empty();
    }
    if (!any) return "";
  }
  // Opening Status.Dat to read it is no step; an open that truncates is.
  if (verb->second == "open") return args.find("O_TRUNC") != std::string::npos ? "truncate" + step.substr(4) : "";
  return step;
}

TEST(DurableSave, WritesAndFlushesStatusTmpThenRenamesAndClosesItAndFlushesTheDirectory) {
  // Closing the directory and clearing away an old Status.Tmp change
  // nothing that must reach the disk. Status.Dat is closed after each of
  // its two readings, and the new file, by its new name, after the
  // rename.
  const std::set<std::string> not_steps = {"close .", "unlink Status.Tmp"};
  const std::vector<std::string> durable_order = {"close Status.Dat", "write Status.Tmp", "fsync Status.Tmp",
                                                  "rename Status.Tmp Status.Dat", "close Status.Dat", "fsync ."};
  for (const RunCase& run : kRuns) {
    SCOPED_TRACE(run.what);
    ScratchBoard board;
    board.write("Status.Dat", record_before(run));
    std::string log = board.path("calls.log");
    ProcessEnd end = run_plain(board.dir(), under_strace({"-y"}, command(run), log), run.answers);
    EXPECT_EQ(end.status, 0) << end.output;
    EXPECT_TRUE(board.read("Status.Dat") == record_after(run)) << "the amounts were not saved";
    std::string board_dir = std::filesystem::canonical(board.dir()).string();
    std::vector<std::string> steps;
    std::istringstream lines(board.read("calls.log"));
    for (std::string line; std::getline(lines, line);) {
      std::string step = board_step(line, board_dir);
      // Several writes of one record are one step.
      if (step.empty() || not_steps.count(step) || (!steps.empty() && steps.back() == step)) continue;
      steps.push_back(step);
    }
    EXPECT_EQ(steps, durable_order);
  }
}

// The handle the save keeps on its new file is closed after the rename and
// before the lock is let go: a file system that sets a file's times as its
// last handle closes has set them before the next node may look.
// Native only: it drives strace.
TEST(DurableSave, TheKeptHandleOnTheNewFileClosesBeforeTheLockIsLetGo) {
  const RunCase& run = kRuns[0];
  ScratchBoard board;
  board.write("Status.Dat", record_before(run));
  std::string log = board.path("calls.log");
  ProcessEnd end = run_plain(board.dir(), under_strace({"-y", "-e", "trace=close,rename,renameat,renameat2"},
                                                       command(run), log),
                             run.answers);
  ASSERT_EQ(end.status, 0) << end.output;
  int line_number = 0, renamed = -1, kept_closed = -1, lock_closed = -1;
  std::istringstream lines(board.read("calls.log"));
  for (std::string line; std::getline(lines, line); ++line_number) {
    if (line.rfind("rename", 0) == 0) renamed = line_number;
    bool closes = line.rfind("close(", 0) == 0;
    if (renamed >= 0 && closes && kept_closed < 0 && line.find("/Status.Dat>") != std::string::npos) {
      kept_closed = line_number;
    }
    if (closes && line.find("/Status.Lck>") != std::string::npos) lock_closed = line_number;
  }
  ASSERT_GE(renamed, 0) << board.read("calls.log");
  ASSERT_GT(kept_closed, renamed) << "the kept handle was not closed after the rename\n" << board.read("calls.log");
  EXPECT_LT(kept_closed, lock_closed) << "the lock was let go first\n" << board.read("calls.log");
}

// The tool run in a private mount namespace on a tmpfs of size_kib, which
// holds Status.Dat and little more.
ProcessEnd run_on_tiny_disk(const ScratchBoard& board, const RunCase& run, int size_kib) {
  std::filesystem::create_directory(board.path("disk"));
  std::string script =
      "mount -t tmpfs -o size=" + std::to_string(size_kib) + "k tmpfs disk || exit 99; "
      "cp Status.Dat disk/Status.Dat; cd disk; \"$@\"; status=$?; "
      "cp Status.Dat ../after.dat; ls > ../names; exit $status";
  std::vector<std::string> argv{"unshare", "-m", "sh", "-c", script, "sh"};
  std::vector<std::string> tool = command(run);
  argv.insert(argv.end(), tool.begin(), tool.end());
  return run_plain(board.dir(), argv, run.answers);
}

TEST(FullDisk, ARealShortWriteOrNoSpaceGives101AndKeepsTheOldFile) {
  if (getuid() != 0) GTEST_SKIP() << "a private tmpfs needs root, as CI has";
  int tried = 0;
  for (const RunCase& run : kRuns) {
    // 8 KiB: no page left for Status.Tmp; 12 KiB: one page, a short write.
    for (int size_kib : {8, 12}) {
      SCOPED_TRACE(std::string(run.what) + ", " + std::to_string(size_kib) + " KiB");
      ScratchBoard board;
      std::string before = record_before(run);
      board.write("Status.Dat", before);
      ProcessEnd end = run_on_tiny_disk(board, run, size_kib);
      ASSERT_NE(end.status, 99) << "no tmpfs: " << end.output;
      ++tried;
      EXPECT_EQ(end.status, 101) << end.output;
      EXPECT_NE(end.output.find("Runtime error 101 at 0000:0158."), std::string::npos) << end.output;
      EXPECT_TRUE(board.read("after.dat") == before) << "Status.Dat changed";
    }
  }
  std::cout << "[ full disk ] " << tried << " runs on a full tmpfs, each ended with 101 and the old record"
            << std::endl;
}

// A file system that keeps no access lists (ramfs), mounted in a private
// mount namespace: a board directory of mode directory_mode on it, owned by
// the sysop (2000) and the board's group (3000), made-up ids, which holds
// Status.Dat 2000:3000 0660 and, when with_lock_file, the lock file of an
// earlier run with the same access. The tool runs there as user (setpriv's
// options, with the ids as made_up_id gives them), then the file's bytes
// go to after.dat, its owner, group and mode to rights ("2000:3000 660")
// and the directory's names to names.
ProcessEnd run_without_access_lists(const ScratchBoard& board, const std::string& directory_mode,
                                    bool with_lock_file, const std::vector<std::string>& user,
                                    const std::vector<std::string>& tool) {
  std::filesystem::create_directory(board.path("disk"));
  const std::string owner = made_up_id_text(2000) + ":" + made_up_id_text(3000);
  std::string lock_file =
      with_lock_file ? ": > disk/Status.Lck && chown " + owner + " disk/Status.Lck && chmod 0660 disk/Status.Lck && " : "";
  std::string script =
      "mount -t ramfs ramfs disk || exit 99; "
      "chown " + owner + " disk && chmod " + directory_mode + " disk && cp Status.Dat disk/Status.Dat && " + lock_file +
      "chown " + owner + " disk/Status.Dat && chmod 0660 disk/Status.Dat || exit 98; "
      "cd disk; \"$@\"; status=$?; "
      "cp Status.Dat ../after.dat; stat -c '%u:%g %a' Status.Dat > ../rights; ls > ../names; exit $status";
  std::vector<std::string> argv{"unshare", "-m", "sh", "-c", script, "sh", "setpriv"};
  for (const std::string& option : user) argv.push_back(with_made_up_ids(option));
  argv.insert(argv.end(), tool.begin(), tool.end());
  return run_plain(board.dir(), argv);
}

TEST(NoAccessLists, ASaveThatWouldShutSomeoneOutIsRefusedAndChangesNothing) {
  if (getuid() != 0) GTEST_SKIP() << "a private ramfs and other users need root, as CI has";
  struct Case {
    const char* what;
    const char* directory_mode;
    std::vector<std::string> user;  // setpriv's options
    int status;
  };
  const Case cases[] = {
      // The owner's new file could not have the board's group: its
      // members would be shut out.
      {"the owner, not in the file's group", "0777", {"--reuid=2000", "--regid=2000", "--clear-groups"}, 5},
      // A member's new file could not have the owner, whose rights might
      // then come from nowhere (no such user to ask for their groups).
      {"a member, not the owner", "0777", {"--reuid=2001", "--regid=2001", "--groups=3000"}, 5},
      // How a board is set up on such a file system: the saver in the
      // file's group, or a set-group-ID board directory.
      {"the owner in the file's group", "0777", {"--reuid=2000", "--regid=2000", "--groups=3000"}, 0},
      {"the owner, in a set-group-ID directory", "2777", {"--reuid=2000", "--regid=2000", "--clear-groups"}, 0},
  };
  // The first save of a board makes its lock file with the access of
  // Status.Dat, and is refused there already: the lock file goes again,
  // since it would shut out every other user. A board whose lock file is
  // in place is refused at the new Status.Dat.
  for (const Case& c : cases) {
    for (bool with_lock_file : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (with_lock_file ? ", the lock file in place" : ", no lock file yet"));
      ScratchBoard board;
      std::string before = status_record_bytes({{5452, 12}}, {{5458, 700}});
      board.write("Status.Dat", before);
      std::filesystem::copy_file(tool_path("VELL-OUT"), board.path("VELL-OUT"));
      ProcessEnd end = run_without_access_lists(board, c.directory_mode, with_lock_file, c.user,
                                                program_command(board.path("VELL-OUT"), {"3", "150"}));
      ASSERT_LT(end.status, 98) << "no ramfs: " << end.output;
      EXPECT_EQ(end.status, c.status) << end.output;
      EXPECT_EQ(board.read("rights"), with_made_up_ids("2000:3000 660\n"));
      if (c.status == 0) {
        EXPECT_EQ(board.read("names"), "Status.Dat\nStatus.Lck\n");
        EXPECT_EQ(count_at(board.read("after.dat"), 5452), 15);
      } else {
        EXPECT_EQ(board.read("names"), with_lock_file ? "Status.Dat\nStatus.Lck\n" : "Status.Dat\n")
            << "Status.Tmp or a lock file of the saver's alone was left";
        std::string report = with_lock_file ? "Runtime error 005 at 0000:0150." : "Runtime error 005 at 0000:0120.";
        EXPECT_NE(end.output.find(report), std::string::npos) << end.output;
        EXPECT_TRUE(board.read("after.dat") == before) << "Status.Dat changed";
      }
    }
  }
}

// In a sticky board directory only a refusal gets the advice about the
// sticky bit: another failure at the same steps has nothing to do with it.
TEST(InjectedFault, AFailureThatIsNoRefusalInAStickyDirectoryGetsNoStickyAdvice) {
  struct Fault {
    const char* syscall;
    const char* file;
    const char* report;
  };
  const Fault faults[] = {{"rename", "Status.Tmp", "Runtime error 160 at 0000:0170.\r\n"},
                          {"openat", "Status.Tmp", "Runtime error 160 at 0000:0148.\r\n"}};
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.syscall);
    ScratchBoard board;
    std::string before = status_record_bytes({{5442, 100}});
    board.write("Status.Dat", before);
    ASSERT_EQ(chmod(board.dir().c_str(), 01777), 0);
    std::vector<std::string> options{"-P", fault.file, "-P", board.path(fault.file), "-e",
                                     std::string("inject=") + fault.syscall + ":error=EIO"};
    ProcessEnd end = run_plain(board.dir(), under_strace(options, tool_command("Vellmsgs", {"5"})));
    EXPECT_EQ(end.status, 160) << end.output;
    EXPECT_NE(end.output.find(fault.report), std::string::npos) << end.output;
    EXPECT_EQ(end.output.find("sticky"), std::string::npos) << "a hint that does not fit: " << end.output;
    EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
  }
}

TEST(RefusedAccess, AReadOnlyDirectoryGives5AndAnUnreadableFileTheNotFoundScreen) {
  uid_t uid;
  gid_t gid;
  ASSERT_TRUE(unprivileged_ids(uid, gid)) << "no unprivileged user on this machine";
  for (const RunCase& run : kRuns) {
    SCOPED_TRACE(run.what);
    ScratchBoard board;
    std::string before = record_before(run);
    board.write("Status.Dat", before);
    std::filesystem::copy_file(tool_path(run.tool), board.path(run.tool));
    std::vector<std::string> argv = program_command(board.path(run.tool), run.amounts);

    chmod(board.path("Status.Dat").c_str(), 0666);
    chmod(board.dir().c_str(), 0555);
    ProcessEnd end = run_plain(board.dir(), as_unprivileged_user(argv), run.answers);
    chmod(board.dir().c_str(), 0777);
    EXPECT_EQ(end.status, 5) << end.output;
    EXPECT_NE(end.output.find("Runtime error 005 at 0000:0148."), std::string::npos) << end.output;
    EXPECT_EQ(end.output.find("sticky"), std::string::npos) << "a hint that does not fit: " << end.output;
    EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";

    chmod(board.path("Status.Dat").c_str(), 0222);
    end = run_plain(board.dir(), as_unprivileged_user(argv), run.answers);
    EXPECT_EQ(end.status, 0) << end.output;
    EXPECT_NE(end.output.find("could not find the Status.Dat file"), std::string::npos) << end.output;
    EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
    EXPECT_FALSE(board.exists("Status.Tmp"));
  }
}

// A sticky board directory (chmod 1777, as a shared /tmp-like folder is):
// only the owner of Status.Dat or of the directory may replace it, so
// another user's save fails at the rename, and the Status.Tmp it leaves
// makes a third user's fail when it makes its own. Each report keeps its
// line as scripts read it, and tells the operator below it what to mend.
TEST(RefusedAccess, ASaveRefusedInAStickyBoardDirectoryTellsTheOperatorWhatItNeeds) {
  uid_t uid;
  gid_t gid;
  if (getuid() != 0) GTEST_SKIP() << "a directory of root's that other users save in needs root, as CI has";
  ASSERT_TRUE(unprivileged_ids(uid, gid)) << "no unprivileged user on this machine";
  const std::string hint = "\r\nThe board directory is sticky (chmod +t)";
  ScratchBoard board;
  std::string before = status_record_bytes({{5442, 100}});
  board.write("Status.Dat", before);
  std::filesystem::copy_file(tool_path("Vellmsgs"), board.path("Vellmsgs"));
  chmod(board.path("Vellmsgs").c_str(), 0755);
  chmod(board.path("Status.Dat").c_str(), 0666);
  std::vector<std::string> argv = program_command(board.path("Vellmsgs"), {"5"});
  struct Run {
    std::vector<std::string> argv;
    const char* report;
  };
  // The second user: any id but root's and the first's; the directory's
  // sticky bit goes by the number alone.
  const Run runs[] = {{as_unprivileged_user(argv), "Runtime error 005 at 0000:0170."},
                      {as_user(uid - 1, gid, {}, argv), "Runtime error 005 at 0000:0148."}};
  ASSERT_EQ(chmod(board.dir().c_str(), 01777), 0);
  for (const Run& run : runs) {
    SCOPED_TRACE(run.report);
    ProcessEnd end = run_plain(board.dir(), run.argv);
    EXPECT_EQ(end.status, 5) << end.output;
    std::size_t report = end.output.find(run.report + hint);
    EXPECT_NE(report, std::string::npos) << end.output;
    if (report != std::string::npos) {
      EXPECT_NE(end.output.find("set-group-ID (chmod 2770)", report), std::string::npos) << end.output;
      // The hint's line ends as the report line does.
      EXPECT_NE(end.output.find("man vell-tally.\r\n", report), std::string::npos) << end.output;
    }
    EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
  }
  // A set-group-ID board directory that is not sticky and that the user
  // may not write in: the save is refused, and the advice about the sticky
  // bit would not fit.
  ASSERT_EQ(chmod(board.dir().c_str(), 02775), 0);
  ProcessEnd refused = run_plain(board.dir(), as_unprivileged_user(argv));
  EXPECT_EQ(refused.status, 5) << refused.output;
  EXPECT_NE(refused.output.find("Runtime error 005 at 0000:0148."), std::string::npos) << refused.output;
  EXPECT_EQ(refused.output.find("sticky"), std::string::npos) << "a hint that does not fit: " << refused.output;
  EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
  // The same board without the sticky bit: the save lands.
  ASSERT_EQ(chmod(board.dir().c_str(), 0777), 0);
  ProcessEnd end = run_plain(board.dir(), as_unprivileged_user(argv));
  EXPECT_EQ(end.status, 0) << end.output;
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 105);
}

}  // namespace
