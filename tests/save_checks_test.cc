// The looks just before the save's rename, made at once: one of them that
// fails while the other is still out saves nothing, waits for the other's
// answer and leaves nothing of it behind, and removes Status.Tmp only
// where the other look shows it to be the file the run made.

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/processes.h"
#include "tests/pty_session.h"
#include "tests/scratch_board.h"

namespace {

// Ends the stopped save however the case ends.
struct EndsTheSave {
  pid_t tool = 0;
  ~EndsTheSave() {
    if (tool > 0) kill(tool, SIGKILL);
  }
};

// What is done to the board while the save is stopped just before its
// looks, and which look is held up by the tracer meanwhile.
enum class Meanwhile { status_written_in_place, temp_put_in_place };

struct LookCase {
  const char* what;
  Meanwhile meanwhile;
  // The stop and the held-up look, as strace options; the tracer follows
  // every thread of the run (-f).
  std::vector<std::string> tracing;
  const char* held_up_path;  // the file of the held-up look
  const char* report;
  bool temp_is_own;  // the Status.Tmp there is the run's own, to be removed
};

// The tracer holds a look up for two seconds, long after the other look
// has answered on any machine: the thread's first call of the look's kind
// that it traces, or a later one. Each thread of the run counts its own
// calls. Status.Tmp is looked at by its name with newfstatat, Status.Dat,
// asked of its file system, with statx.
std::string look_call(const std::string& path) { return path == "Status.Dat" ? "statx" : "newfstatat"; }
std::string held_up(const std::string& path, int look) {
  return "inject=" + look_call(path) + ":delay_enter=2000000:when=" + std::to_string(look);
}

std::vector<LookCase> look_cases(ScratchBoard& board) {
  return {
      // Stopped once Status.Tmp is written, at its flush; the look at
      // Status.Tmp by its name beside the run's thread, the one before
      // the rename, is that thread's first (the look at Status.Tmp's
      // handle, beside the lock's second request, asks its file system
      // with statx, which is not held up here).
      {"Status.Dat written in place, the look at Status.Tmp still out", Meanwhile::status_written_in_place,
       {"-f", "-P", "Status.Tmp", "-P", board.path("Status.Tmp"), "-e", "trace=fsync,newfstatat,unlink,rename", "-e",
        "inject=fsync:signal=SIGSTOP:when=1", "-e", held_up("Status.Tmp", 1)},
       "Status.Tmp", "Runtime error 162 at 0000:0190.", true},
      // Stopped at the flush of Status.Tmp as well; the run's thread looks
      // at Status.Dat's type at its two openings before the lock, at its
      // handle and by its name at the opening under the lock, then at
      // Status.Dat by its name before the rename, its fifth look
      // (Status.Tmp's handle is looked at beside the lock's second
      // request, in a thread of its own).
      {"another Status.Tmp put in place, the look at Status.Dat still out", Meanwhile::temp_put_in_place,
       {"-f", "-P", "Status.Tmp", "-P", board.path("Status.Tmp"), "-P", "Status.Dat", "-P", board.path("Status.Dat"),
        "-e", "trace=fsync,statx,rename", "-e", "inject=fsync:signal=SIGSTOP:when=1", "-e", held_up("Status.Dat", 5)},
       "Status.Dat", "Runtime error 162 at 0000:01A0.", false},
  };
}

// The trace's lines, each without the thread id that -f puts first (and
// the blanks that pad it to its width).
std::vector<std::string> trace_lines(const std::string& trace) {
  std::vector<std::string> lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    std::size_t after_id = line.find_first_not_of("0123456789");
    std::size_t text = after_id == std::string::npos ? std::string::npos : line.find_first_not_of(' ', after_id);
    lines.push_back(text == std::string::npos ? line : line.substr(text));
  }
  return lines;
}

// Where the held-up look at path answered: the line that ends the last
// look at it by its name (whole, or resumed after another thread's call).
std::size_t answer_of_held_up_look(const std::vector<std::string>& lines, const std::string& path) {
  std::size_t answered = std::string::npos;
  bool waiting = false;
  const std::string call = look_call(path);
  for (std::size_t at = 0; at < lines.size(); ++at) {
    const std::string& line = lines[at];
    if (waiting && line.rfind("<... " + call + " resumed>", 0) == 0 && line.find("(DELAYED)") != std::string::npos) {
      answered = at;
      waiting = false;
    }
    if (line.rfind(call + "(AT_FDCWD, \"" + path + "\"", 0) != 0) continue;
    answered = std::string::npos;
    waiting = line.find("<unfinished ...>") != std::string::npos;
    if (!waiting && line.find("(DELAYED)") != std::string::npos) answered = at;
  }
  return answered;
}

std::size_t first_line_with(const std::vector<std::string>& lines, const std::string& text, std::size_t from = 0) {
  for (std::size_t at = from; at < lines.size(); ++at) {
    if (lines[at].find(text) != std::string::npos) return at;
  }
  return std::string::npos;
}

// A folder for boards, writable, whose file system is on a disk of this
// machine (a block device's number) or, with on_disk false, on none (tmpfs,
// as a network's file system); empty where there is none such.
std::string board_folder(bool on_disk) {
  for (std::string folder : {std::filesystem::temp_directory_path().string(), std::string("/dev/shm"),
                             std::string("/var/tmp"), std::filesystem::current_path().string()}) {
    struct stat st;
    if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(folder.c_str(), W_OK) == 0 &&
        (major(st.st_dev) != 0) == on_disk) {
      return folder;
    }
  }
  return "";
}

// Native only: it drives strace. The board is off this machine's disks,
// where the two looks are made at once.
TEST(ChecksBeforeTheRename, OneFailingWhileTheOtherIsOutSavesNothingAndWaitsForItsAnswer) {
  std::string folder = board_folder(false);
  if (folder.empty()) GTEST_SKIP() << "no writable folder off this machine's disks (tmpfs)";
  for (std::size_t n = 0;; ++n) {
    ScratchBoard board(folder);
    std::vector<LookCase> cases = look_cases(board);
    if (n == cases.size()) break;
    const LookCase& c = cases[n];
    SCOPED_TRACE(c.what);
    ScratchBoard logs;
    board.write("Status.Dat", status_record_bytes({{5442, 10}}));
    board.write("Status.Lck", "");
    PtySession session(board.dir(), under_strace(c.tracing, tool_command("Vellmsgs", {"1"}), logs.path("trace")));
    bool stopped = session.wait_until([&] { return logs.read("trace").find("stopped by SIGSTOP") != std::string::npos; });
    pid_t tool = child_of(session.pid());
    EndsTheSave ending{tool};
    ASSERT_TRUE(stopped && tool > 0) << "the save was never stopped:\n" << logs.read("trace");
    std::string foreign = status_record_bytes({{5442, 99}});
    if (c.meanwhile == Meanwhile::status_written_in_place) {
      std::fstream in_place(board.path("Status.Dat"), std::ios::in | std::ios::out | std::ios::binary);
      in_place << status_record_bytes({{5442, 30}});
    } else {
      // A new file of another's, as a node that lost the lock makes it.
      ASSERT_EQ(unlink(board.path("Status.Tmp").c_str()), 0);
      board.write("Status.Tmp", foreign);
    }
    std::string before_continue = board.read("Status.Dat");
    kill(tool, SIGCONT);
    EXPECT_EQ(session.wait_exit(), 162) << session.screen_text();
    ending.tool = 0;
    EXPECT_NE(session.screen_text().find(c.report), std::string::npos) << session.screen_text();
    EXPECT_TRUE(board.read("Status.Dat") == before_continue) << "Status.Dat changed";
    if (c.temp_is_own) {
      EXPECT_FALSE(board.exists("Status.Tmp")) << "the run's own Status.Tmp was left";
    } else {
      ASSERT_TRUE(board.exists("Status.Tmp")) << "another's Status.Tmp was removed";
      EXPECT_TRUE(board.read("Status.Tmp") == foreign) << "another's Status.Tmp changed";
    }
    // The held-up look answered before the run went on: a run that ended
    // without its answer would leave the tracer a look cut short by the
    // process's end (unfinished, never resumed), and one that removed
    // Status.Tmp without it would show the removal first.
    std::vector<std::string> lines = trace_lines(logs.read("trace"));
    std::size_t answered = answer_of_held_up_look(lines, c.held_up_path);
    ASSERT_NE(answered, std::string::npos) << "the held-up look never answered:\n" << logs.read("trace");
    EXPECT_EQ(first_line_with(lines, "rename("), std::string::npos) << logs.read("trace");
    std::size_t removed = first_line_with(lines, "unlink(\"Status.Tmp\")");
    if (c.temp_is_own) {
      ASSERT_NE(removed, std::string::npos) << logs.read("trace");
      EXPECT_LT(answered, removed) << "Status.Tmp was removed before the look at it answered\n" << logs.read("trace");
    }
  }
}

// A save (Vellmsgs 1) under strace on a board on this machine's disk and
// on one off it: tracing gives the tracer's options for the board, and
// check is handed whether the board is on the disk and the trace, once
// the save has landed. The kinds of board that no writable folder here
// gave are added to missing.
void saves_traced_on_each_kind_of_board(
    const std::function<std::vector<std::string>(const ScratchBoard&)>& tracing, std::string& missing,
    const std::function<void(bool, const std::string&)>& check) {
  for (bool on_disk : {true, false}) {
    const char* where = on_disk ? "a board on this machine's disk" : "a board off this machine's disks";
    SCOPED_TRACE(where);
    std::string folder = board_folder(on_disk);
    if (folder.empty()) {
      missing += std::string(missing.empty() ? "" : ", ") + where;
      continue;
    }
    ScratchBoard board(folder);
    ScratchBoard logs;
    board.write("Status.Dat", status_record_bytes({{5442, 10}}));
    board.write("Status.Lck", "");
    PtySession session(board.dir(), under_strace(tracing(board), tool_command("Vellmsgs", {"1"}), logs.path("trace")));
    ASSERT_EQ(session.wait_exit(), 0) << session.screen_text();
    EXPECT_TRUE(count_at(board.read("Status.Dat"), 5442) == 11) << "the amount was not saved";
    check(on_disk, logs.read("trace"));
  }
}

// Where the board is: on this machine's disk a look by a name asks no
// server, and the run's own thread makes both looks, starting none; off
// it both are made at once, one in a thread of the run's, and the board
// directory is opened for its flush at the same time. Either way both
// looks follow the lock's second request, and the rename follows both.
// Native only: it drives strace.
TEST(ChecksBeforeTheRename, LooksAtOnceOnlyWhereTheBoardIsOffThisMachinesDisks) {
  std::string missing;
  auto tracing = [](const ScratchBoard&) {
    return std::vector<std::string>{"-f", "-e", "trace=clone,clone3,newfstatat,statx,fcntl,rename,openat"};
  };
  saves_traced_on_each_kind_of_board(tracing, missing, [](bool on_disk, const std::string& trace) {
    std::vector<std::string> lines = trace_lines(trace);
    std::size_t started = first_line_with(lines, "clone");
    if (on_disk) {
      EXPECT_EQ(started, std::string::npos) << "a thread was started:\n" << trace;
    } else {
      EXPECT_NE(started, std::string::npos) << "no thread was started:\n" << trace;
    }
    std::size_t second_request = std::string::npos;
    std::size_t requests = 0;
    for (std::size_t at = 0; at < lines.size(); ++at) {
      if (lines[at].find("F_OFD_SETLK,") != std::string::npos && ++requests == 2) second_request = at;
    }
    std::size_t renamed = first_line_with(lines, "rename(");
    ASSERT_NE(second_request, std::string::npos) << trace;
    ASSERT_NE(renamed, std::string::npos) << trace;
    // Status.Dat is looked at by its name at its opening under the lock
    // as well, before the lock's second request: its look before the
    // rename is the first one after that request.
    for (const char* name : {"Status.Dat", "Status.Tmp"}) {
      std::size_t from = std::string(name) == "Status.Dat" ? second_request : 0;
      std::size_t look = first_line_with(lines, look_call(name) + "(AT_FDCWD, \"" + name + "\"", from);
      ASSERT_NE(look, std::string::npos) << name << " was not looked at by its name:\n" << trace;
      EXPECT_LT(second_request, look) << name << "\n" << trace;
      EXPECT_LT(look, renamed) << name << "\n" << trace;
    }
    // The board directory, whose flush follows the rename, is opened with
    // the looks off this machine's disks, and after the rename on them.
    std::size_t directory = first_line_with(lines, "openat(AT_FDCWD, \".\"");
    ASSERT_NE(directory, std::string::npos) << "the board directory was not opened:\n" << trace;
    if (on_disk) {
      EXPECT_GT(directory, renamed) << trace;
    } else {
      EXPECT_LT(second_request, directory) << trace;
      EXPECT_LT(directory, renamed) << trace;
    }
  });
  // A machine whose writable folders are all of one kind (a container's
  // overlay and tmpfs) shows the case it could not try.
  if (!missing.empty()) GTEST_SKIP() << "no writable folder here for " << missing;
}

// Whether line, a traced call, is a look at the status of an open file
// (the empty name of fstat's and statx's AT_EMPTY_PATH) or of one by its
// name, and whether it bids the file system ask its server.
bool looks_at_a_handle(const std::string& line) {
  for (const char* call : {"fstat(", "newfstatat(", "statx("}) {
    if (line.rfind(call, 0) != 0) continue;
    std::size_t comma = line.find(", ");
    return std::string(call) == "fstat(" || (comma != std::string::npos && line.compare(comma, 4, ", \"\"") == 0);
  }
  return false;
}
bool asks_the_server(const std::string& line) { return line.find("AT_STATX_FORCE_SYNC") != std::string::npos; }

// The file the save made is looked at by its handle, once written and
// flushed, as its server has it: the look by its name before the rename
// is compared with it, and a network file system's client that answered
// the look by the handle from what the file's making told it (the times
// before the write and the flush moved them on the server, as Linux's
// cifs does for a second), and the look by the name a moment later from
// the server, would tell the save that another file had been put there.
// On this machine's disk and off it, where the look is made in a thread
// of its own.
// Native only: it drives strace.
TEST(ChecksBeforeTheRename, TheRunsOwnFileIsLookedAtByItsHandleAsItsServerHasIt) {
  std::string missing;
  auto tracing = [](const ScratchBoard& board) {
    return std::vector<std::string>{"-f", "-P", "Status.Tmp", "-P", board.path("Status.Tmp"), "-e",
                                    "trace=fsync,fdatasync,fstat,newfstatat,statx,rename"};
  };
  saves_traced_on_each_kind_of_board(tracing, missing, [](bool, const std::string& trace) {
    std::vector<std::string> lines = trace_lines(trace);
    std::size_t flushed = first_line_with(lines, "fsync(");
    std::size_t renamed = first_line_with(lines, "rename(");
    ASSERT_NE(flushed, std::string::npos) << "Status.Tmp was not flushed:\n" << trace;
    ASSERT_NE(renamed, std::string::npos) << trace;
    int looks = 0;
    for (std::size_t at = flushed; at < renamed; ++at) {
      if (!looks_at_a_handle(lines[at])) continue;
      ++looks;
      EXPECT_TRUE(asks_the_server(lines[at])) << "answered by the client: " << lines[at] << "\n" << trace;
    }
    EXPECT_GT(looks, 0) << "Status.Tmp was not looked at by its handle between its flush and the rename:\n" << trace;
  });
  if (!missing.empty()) GTEST_SKIP() << "no writable folder here for " << missing;
}

}  // namespace

namespace {

// The tasks of process pid but its first.
std::vector<std::filesystem::path> other_tasks_of(pid_t pid) {
  std::vector<std::filesystem::path> tasks;
  std::error_code gone;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task/", gone)) {
    if (task.path().filename() != std::to_string(pid)) tasks.push_back(task.path());
  }
  return tasks;
}

// The looks beside the run's thread hold back every signal: the break
// key's or an ending signal that landed in one would cut its question to
// the file server short, and the save, which holds the lock by then and
// must see the signal in its own thread, would fail for it.
// Native only: it drives strace. The board is off this machine's disks,
// where the looks are made beside the run's thread.
TEST(ChecksBeforeTheRename, WhatLooksBesideTheRunHoldsBackEverySignal) {
  std::string folder = board_folder(false);
  if (folder.empty()) GTEST_SKIP() << "no writable folder off this machine's disks (tmpfs)";
  ScratchBoard board(folder);
  ScratchBoard logs;
  board.write("Status.Dat", status_record_bytes({{5442, 10}}));
  board.write("Status.Lck", "");
  // Each look at Status.Tmp, by its handle (statx, asking its file
  // system) and by its name (newfstatat), each in a thread of its own,
  // held up for three seconds; so is the run's own first statx of it,
  // which reads the new file's owner and mode.
  PtySession session(board.dir(),
                     under_strace({"-f", "-P", "Status.Tmp", "-P", board.path("Status.Tmp"), "-e",
                                   "trace=newfstatat,statx", "-e", "inject=newfstatat:delay_enter=3000000:when=1", "-e",
                                   "inject=statx:delay_enter=3000000:when=1"},
                                  tool_command("Vellmsgs", {"1"}), logs.path("trace")));
  std::vector<std::filesystem::path> looking;
  pid_t tool = 0;
  ASSERT_TRUE(session.wait_until([&] {
    tool = child_of(session.pid());
    looking = tool > 0 ? other_tasks_of(tool) : looking;
    return !looking.empty();
  })) << "no look was made beside the run's thread\n" << logs.read("trace");
  for (const auto& task : looking) {
    std::error_code gone;
    if (!std::filesystem::exists(task, gone)) continue;
    EXPECT_TRUE(holds_back_every_signal(task)) << task << " may take a signal meant for the run";
  }
  EXPECT_EQ(session.wait_exit(), 0) << session.screen_text();
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 11);
}

}  // namespace
