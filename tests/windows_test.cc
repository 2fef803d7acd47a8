// The Windows executables under wine, where their console and file system
// differ from a terminal's: the keys as the console passes them, a kill at
// any moment of a run, and the failures of the device as Windows reports
// them. (Registered for the Windows build only; the save lock's tests,
// SaveLock.*, run for it too.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/processes.h"
#include "tests/pty_session.h"
#include "tests/scratch_board.h"
#include "tests/waits.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kQuestion = "Amount to add to the above total:";
constexpr int kQuestionRow = 10;


// Another program with Status.Dat open until release(), as status_holder
// with args opens it.
struct HeldStatusFile : HeldByProgram {
  HeldStatusFile(const ScratchBoard& b, const std::vector<std::string>& args)
      : HeldByProgram(b, "status_holder", args) {}
};

TEST(WindowsConsole, ArrowAndFunctionKeysAreDropped) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5442, 100}}));
  PtySession session(board.dir(), tool_command("Vellmsgs"));
  ASSERT_TRUE(session.wait_for_text(kQuestion)) << session.screen_text();
  session.type("\x1b[A5\x1bOP\x1b[15~\x1b[D\r");
  EXPECT_EQ(session.wait_exit(), 0) << session.screen_text();
  EXPECT_EQ(session.line(kQuestionRow), kQuestion + "5");
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 105);
}

// Alt with Backspace or with Ctrl-A, as a terminal sends them (Esc and the
// key in one write): one ignored key, as on Linux.
TEST(WindowsConsole, AltWithAControlKeyIsOneIgnoredKey) {
  struct AltKey {
    const char* what;
    const char* bytes;
  };
  for (const AltKey& alt_key : {AltKey{"Alt+Backspace", "\x1b\x7f"}, AltKey{"Alt+Ctrl-A", "\x1b\x01"}}) {
    SCOPED_TRACE(alt_key.what);
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5442, 100}}));
    PtySession session(board.dir(), tool_command("Vellmsgs"));
    ASSERT_TRUE(session.wait_for_text(kQuestion)) << session.screen_text();
    session.type("12");
    ASSERT_TRUE(session.wait_for_keys_read());
    session.type(alt_key.bytes);
    ASSERT_TRUE(session.wait_for_keys_read());
    session.type("3\r");
    EXPECT_EQ(session.wait_exit(), 0) << session.screen_text();
    EXPECT_EQ(session.line(kQuestionRow), kQuestion + "123");
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 223);
  }
}

// The lock is the file system's: a Linux node's lock on the first byte of
// Status.Lck holds off a Windows node's save, and the other way round, as
// nodes on a Samba server and on its share exclude each other.
TEST(WindowsBoard, AWindowsNodeAndALinuxNodeOnOneBoardTakeTurnsAtTheLock) {
  const std::string linux_tools = TOOL_DIR;
  struct Case {
    const char* holder;
    std::vector<std::string> holder_argv;
    std::vector<std::string> saver_argv;
  };
  const Case cases[] = {
      {"a Linux node holds the lock", {linux_tools + "/lock_holder"}, tool_command("Vellmsgs", {"1"})},
      {"a Windows node holds the lock", tool_command("lock_holder"), {linux_tools + "/Vellmsgs", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5442, 10}}));
    std::thread holder([&] { run_plain(board.dir(), c.holder_argv); });
    if (!wait_for([&] { return board.exists("held"); })) {
      board.write("release", "");
      holder.join();
      FAIL() << "the lock holder never took the lock";
    }
    std::atomic<bool> finished{false};
    ProcessEnd saved{-1, ""};
    std::thread saver([&] {
      saved = run_plain(board.dir(), c.saver_argv);
      finished = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(finished) << "the run saved while the other node held the lock";
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 10);
    board.write("release", "");
    holder.join();
    saver.join();
    EXPECT_EQ(saved.status, 0) << saved.output;
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 11);
  }
}

struct KilledRun {
  const char* what;
  std::vector<std::string> argv;  // after the tool's path
  const char* tool;
  std::string answers;
  std::size_t count_field;
  int added;
  std::size_t kbytes_field;  // 0 for a single tool
  int kbytes_added;
};

// Kills at moments spread over a whole run, and densely around the moment
// at which the new record takes the old one's place.
// A lock file that Windows finds missing to open and there to make (a Unix
// link to nowhere, as wine sees it): the run gives up after its refusals
// with 5 and saves nothing, instead of trying for ever.
TEST(WindowsBoard, ALockFileMissingAndThereAtOnceEndsWith5) {
  ScratchBoard board;
  std::string before = status_record_bytes({{5442, 10}});
  board.write("Status.Dat", before);
  ASSERT_EQ(symlink("/nonexistent/lock", board.path("Status.Lck").c_str()), 0);
  std::vector<std::string> argv{"timeout", "30"};
  for (const std::string& word : tool_command("Vellmsgs", {"1"})) argv.push_back(word);
  ProcessEnd end = run_plain(board.dir(), argv);
  EXPECT_EQ(end.status, 5) << "124: still trying; " << end.output;
  EXPECT_NE(end.output.find("Runtime error 005 at 0000:0120."), std::string::npos) << end.output;
  EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
}

TEST(WindowsBoard, AKillAtAnyMomentOfARunLeavesTheWholeOldOrNewRecord) {
  const KilledRun runs[] = {
      {"pair tool, report mode", {"3", "150"}, "VELL-OUT", "", 5452, 3, 5458, 150},
      {"single tool, prompt mode", {}, "Vellmsgs", "5\n", 5442, 5, 0, 0},
  };
  for (const KilledRun& run : runs) {
    SCOPED_TRACE(run.what);
    ScratchBoard board;
    std::string before = status_record_bytes({{run.count_field, 12}}, {{run.kbytes_field, 700}});
    std::string after =
        status_record_bytes({{run.count_field, 12 + run.added}}, {{run.kbytes_field, 700 + run.kbytes_added}});
    std::vector<std::string> argv = tool_command(run.tool, run.argv);
    auto run_killed_at = [&](int us) {
      board.write("Status.Dat", before);
      run_plain(board.dir(), argv, run.answers, us);
      std::string found = board.read("Status.Dat");
      EXPECT_TRUE(found == before || found == after)
          << "killed after " << us << " us: Status.Dat holds " << found.size() << " bytes"
          << (found.size() == before.size() ? ", mixed" : "");
      return found == after;
    };
    board.write("Status.Dat", before);
    Clock::time_point start = Clock::now();
    ASSERT_EQ(run_plain(board.dir(), argv, run.answers).status, 0);
    auto whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    int whole_us = static_cast<int>(whole.count());
    ASSERT_TRUE(board.read("Status.Dat") == after);
    int left_old = 0;
    int left_new = 0;
    for (int i = 0; i <= 20; ++i) ++(run_killed_at(whole_us * i / 16) ? left_new : left_old);
    // The last kill that left the old record and the first that left the new.
    // A run killed may take longer than the one timed, on a busy machine
    // and behind wine: the bound doubles until a kill there leaves the new
    // record.
    int low = 0;
    int high = whole_us * 2;
    for (int doubling = 0; doubling < 4; ++doubling) {
      if (run_killed_at(high)) {
        ++left_new;
        break;
      }
      ++left_old;
      low = high;
      high *= 2;
    }
    for (int step = 0; step < 10 && high - low > 200; ++step) {
      int middle = (low + high) / 2;
      ++(run_killed_at(middle) ? (high = middle, left_new) : (low = middle, left_old));
    }
    for (int us = low - 3000; us <= high + 3000; us += 250) {
      ++(run_killed_at(us < 0 ? 0 : us) ? left_new : left_old);
    }
    std::cout << "[ kill sweep ] " << run.what << ": a whole run " << whole_us << " us; " << left_old
              << " kills left the old record, " << left_new << " the new one" << std::endl;
    EXPECT_GT(left_old, 0);
    EXPECT_GT(left_new, 0);
  }
}

// The tool under wine behind strace, which sees wine's own calls on the
// tool's behalf: with these options (a fault injected at the calls on one
// file, a trace).
std::vector<std::string> traced(const std::vector<std::string>& options, const std::vector<std::string>& argv) {
  std::vector<std::string> full{"strace", "-f", "-qq"};
  full.insert(full.end(), options.begin(), options.end());
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

// Failures of the device as Windows reports them to the tool (wine turns
// the injected errno into the Windows code): a full disk is 112
// (ERROR_DISK_FULL), a device that fails its I/O a drive that is not ready.
TEST(WindowsBoard, AFullDiskOrADriveNotReadyEndsWithItsNumberAndKeepsTheOldFile) {
  struct Fault {
    const char* syscall;
    const char* error;
    const char* file;
    int status;
    const char* report;
  };
  const Fault faults[] = {
      {"write", "ENOSPC", "Status.Tmp", 101, "Runtime error 101 at 0000:0158."},
      {"fsync", "ENOSPC", "Status.Tmp", 101, "Runtime error 101 at 0000:0160."},
      {"write", "EIO", "Status.Tmp", 152, "Runtime error 152 at 0000:0158."},
      {"read", "EIO", "Status.Dat", 152, "Runtime error 152 at 0000:0110."},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(std::string(fault.syscall) + " " + fault.error);
    ScratchBoard board;
    std::string before = status_record_bytes({{5452, 12}}, {{5458, 700}});
    board.write("Status.Dat", before);
    std::string calls = std::string(fault.syscall) + (std::string(fault.syscall) == "write" ? ",pwrite64" : "");
    ProcessEnd end = run_plain(board.dir(), traced({"-o", "/dev/null", "-P", board.path(fault.file), "-e",
                                                    "inject=" + calls + ":error=" + fault.error},
                                                   tool_command("VELL-OUT", {"3", "150"})));
    EXPECT_EQ(end.status, fault.status) << end.output;
    EXPECT_NE(end.output.find(std::string(fault.report) + "\r\n"), std::string::npos) << end.output;
    EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
  }
}

// A lock file that this run has just made and could not give the status
// file's access (here its attributes: wine changes a file's mode for
// them) goes again, and the run ends at the lock's step with nothing saved:
// left in place, it would keep the access of this user's own making.
TEST(WindowsBoard, ALockFileWhoseAccessCouldNotBeGivenIsNotLeftInPlace) {
  ScratchBoard board;
  std::string before = status_record_bytes({{5452, 12}}, {{5458, 700}});
  board.write("Status.Dat", before);
  ProcessEnd end = run_plain(board.dir(), traced({"-o", "/dev/null", "-P", board.path("Status.Lck"), "-e",
                                                  "inject=fchmod:error=EIO"},
                                                 tool_command("VELL-OUT", {"3", "150"})));
  EXPECT_NE(end.status, 0) << end.output;
  EXPECT_NE(end.output.find(" at 0000:0120.\r\n"), std::string::npos) << end.output;
  EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
  EXPECT_EQ(board.names(), std::vector<std::string>{"Status.Dat"}) << "the lock file was left";
}

// The new record reaches the disk (FlushFileBuffers, an fsync to wine)
// before Status.Tmp is closed and takes the old one's place, and the board
// directory is flushed after the replacement. The replacement itself is
// wine's server's rename, outside the traced process.
TEST(WindowsBoard, TheNewRecordIsFlushedBeforeTheReplacementAndTheDirectoryAfterIt) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 12}}, {{5458, 700}}));
  std::string log = board.path("calls.log");
  ProcessEnd end = run_plain(board.dir(), traced({"-y", "-o", log}, tool_command("VELL-OUT", {"3", "150"})));
  EXPECT_EQ(end.status, 0) << end.output;
  EXPECT_TRUE(board.read("Status.Dat") == status_record_bytes({{5452, 15}}, {{5458, 850}}));
  std::string dir = std::filesystem::canonical(board.dir()).string();
  // pid, call(descriptor<path>, ...
  static const std::regex call(R"(^\d+ +(\w+)\(\d+<([^>]*)>)");
  std::vector<std::string> steps;
  std::istringstream lines(board.read("calls.log"));
  for (std::string line; std::getline(lines, line);) {
    std::smatch parts;
    if (!std::regex_search(line, parts, call)) continue;
    std::string name = parts[1];
    std::string path = parts[2];
    if (name == "pwrite64") name = "write";
    if (name != "write" && name != "fsync" && name != "fdatasync" && name != "close") continue;
    std::string step;
    if (path == dir + "/Status.Tmp") step = name + " Status.Tmp";
    if (path == dir && name != "close") step = name + " .";
    if (step.empty() || (!steps.empty() && steps.back() == step)) continue;
    steps.push_back(step);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"write Status.Tmp", "fsync Status.Tmp", "close Status.Tmp", "fsync ."}));
}

// Many nodes at once: each run reads Status.Dat without the lock while
// others replace it, and each replacement meets others' loads.
TEST(WindowsBoard, ManyRunsAtOnceAllSaveAndNoneIsLost) {
  constexpr int kRounds = 8;
  constexpr int kRunsAtOnce = 20;
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5442, 100}}));
  std::vector<std::string> failures;
  std::mutex failures_mutex;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> runs;
    for (int i = 0; i < kRunsAtOnce; ++i) {
      runs.emplace_back([&] {
        ProcessEnd end = run_plain(board.dir(), tool_command("Vellmsgs", {"1"}));
        if (end.status == 0) return;
        std::lock_guard<std::mutex> hold(failures_mutex);
        failures.push_back("status " + std::to_string(end.status) + ": " + end.output);
      });
    }
    for (std::thread& run : runs) run.join();
  }
  EXPECT_TRUE(failures.empty()) << failures.size() << " runs failed, the first: " << failures.front();
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 100 + kRounds * kRunsAtOnce);
}

// The board software reads Status.Dat, sharing it for reading and writing
// but not for its replacement: the run loads, and its replacement waits
// until the file is let go (Status.Tmp stands ready meanwhile).
// Another program writing Status.Dat shares it for reading only: the run's
// open waits, and the run goes on once the file is let go.
TEST(WindowsBoard, ARunWaitsWhileAnotherProgramHasStatusDatOpenThenSaves) {
  struct Hold {
    const char* what;
    std::vector<std::string> how;
    const char* waiting_sign;  // the file that shows the run is waiting, if any
  };
  const Hold holds[] = {
      {"read, sharing reading and writing", {}, "Status.Tmp"},
      {"written, sharing reading", {"writing"}, nullptr},
  };
  for (const Hold& hold : holds) {
    SCOPED_TRACE(hold.what);
    ScratchBoard board;
    board.write("Status.Dat", status_record_bytes({{5452, 12}}, {{5458, 700}}));
    HeldStatusFile held(board, hold.how);
    ASSERT_TRUE(board.exists("held")) << "the status holder never opened Status.Dat";
    std::atomic<bool> finished{false};
    ProcessEnd end{-1, ""};
    std::thread run([&] {
      end = run_plain(board.dir(), tool_command("VELL-OUT", {"3", "150"}));
      finished = true;
    });
    if (hold.waiting_sign != nullptr) {
      for (int i = 0; i < 1000 && !board.exists(hold.waiting_sign) && !finished; ++i) pause_ms(10);
    }
    pause_ms(1000);
    EXPECT_FALSE(finished) << "the run ended while Status.Dat was held: " << end.output;
    EXPECT_EQ(count_at(board.read("Status.Dat"), 5452), 12);
    held.release();
    run.join();
    EXPECT_EQ(end.status, 0) << end.output;
    std::string after = board.read("Status.Dat");
    EXPECT_EQ(count_at(after, 5452), 15);
    EXPECT_EQ(kbytes_at(after, 5458), 850);
    EXPECT_FALSE(board.exists("Status.Tmp"));
  }
}

// A hold that outlasts the wait: the run gives up after a few seconds with
// the replacement's number and place, and the old record stays.
TEST(WindowsBoard, AHoldOnStatusDatThatOutlastsTheWaitEndsWithTheReplacementsReport) {
  ScratchBoard board;
  std::string before = status_record_bytes({{5452, 12}}, {{5458, 700}});
  board.write("Status.Dat", before);
  HeldStatusFile held(board, {});
  ASSERT_TRUE(board.exists("held")) << "the status holder never opened Status.Dat";
  ProcessEnd end = run_plain(board.dir(), tool_command("VELL-OUT", {"3", "150"}));
  EXPECT_EQ(end.status, 5) << end.output;
  EXPECT_NE(end.output.find("Runtime error 005 at 0000:0170.\r\n"), std::string::npos) << end.output;
  held.release();
  EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
}

// The tools started by a command line as Windows passes it, in one piece:
// from a batch file, whose lines cmd passes on as they stand, or by wine
// from the harness's arguments, which it quotes where they hold a blank.
// The program's name may be quoted; the text after it is split at blanks
// alone, and quotes in it are part of the parameters.
TEST(WindowsCommandLine, QuotesStayInTheParametersAndAQuotedProgramNameIsSkipped) {
  struct Case {
    const char* what;
    const char* tool;
    std::string batch_line_text;     // after the quoted program path; empty: no batch file
    std::vector<std::string> args;  // else the arguments that wine quotes
    bool usage;
  };
  const Case cases[] = {
      {"Vellmsgs \"5\" in a batch file", "Vellmsgs", " \"5\"", {}, true},
      {"VELL-OUT \"3\" \"150\" in a batch file", "VELL-OUT", " \"3\" \"150\"", {}, true},
      {"Vellmsgs 5 in a batch file", "Vellmsgs", " 5", {}, false},
      {"VELL-OUT \t3  150 in a batch file", "VELL-OUT", " \t3  150", {}, false},
      {"VELL-OUT \"3 150\" from wine", "VELL-OUT", "", {"3 150"}, true},
      {"Vellmsgs 5 from wine", "Vellmsgs", "", {"5"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchBoard board;
    std::string before = status_record_bytes({{5442, 100}, {5452, 12}}, {{5458, 700}});
    board.write("Status.Dat", before);
    std::filesystem::create_directory(board.path("Board Tools"));
    std::string program = board.path(std::string("Board Tools/") + c.tool + ".exe");
    std::filesystem::copy_file(tool_path(c.tool), program);
    std::vector<std::string> argv;
    if (!c.batch_line_text.empty()) {
      std::string windows_path = "Z:" + std::filesystem::absolute(program).string();
      std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
      board.write("run.bat", "@echo off\r\n\"" + windows_path + "\"" + c.batch_line_text + "\r\n");
      argv = program_command("cmd", {"/c", "run.bat"});
    } else {
      argv = program_command(program, c.args);
    }
    ProcessEnd end = run_plain(board.dir(), argv);
    EXPECT_EQ(end.status, 0) << end.output;
    std::string after = board.read("Status.Dat");
    if (c.usage) {
      EXPECT_NE(end.output.find("Parameter-A"), std::string::npos) << end.output;
      EXPECT_TRUE(after == before) << "Status.Dat changed";
    } else if (std::string(c.tool) == "Vellmsgs") {
      EXPECT_EQ(count_at(after, 5442), 105) << end.output;
    } else {
      EXPECT_EQ(count_at(after, 5452), 15) << end.output;
      EXPECT_EQ(kbytes_at(after, 5458), 850) << end.output;
    }
  }
}

// Without a console (a service, output into a file) every line the tools
// write ends with CR LF, as Windows text does: the screens, the answers to
// the questions and the run-time error report alike.
TEST(WindowsPlainOutput, EveryLineEndsWithCrLf) {
  const std::string record = status_record_bytes({{5452, 12}}, {{5458, 700}});
  struct Run {
    const char* what;
    const char* tool;
    std::vector<std::string> args;
    std::string input;
    std::string status_file;  // none when empty
  };
  const Run runs[] = {
      {"report", "VELL-OUT", {"3", "150"}, "", record},
      {"questions", "VELL-IN", {}, "2\n40\n", record},
      {"questions without answers", "Vellmsgs", {}, "", record},
      {"usage screen", "Vellmsgs", {"1", "2"}, "", record},
      {"not-found screen", "Vellogns", {"1"}, "", ""},
      {"run-time error", "Vellmsgs", {"1"}, "", record.substr(0, 100)},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    ScratchBoard board;
    if (!run.status_file.empty()) board.write("Status.Dat", run.status_file);
    ProcessEnd end = run_plain(board.dir(), tool_command(run.tool, run.args), run.input);
    std::size_t lines = 0;
    for (std::size_t at = end.output.find('\n'); at != std::string::npos; at = end.output.find('\n', at + 1)) {
      ++lines;
      EXPECT_TRUE(at > 0 && end.output[at - 1] == '\r') << "a line feed alone after byte " << at << ":\n"
                                                         << end.output;
    }
    EXPECT_GE(lines, 1u) << end.output;
    EXPECT_EQ(end.output.find("\r\r"), std::string::npos) << end.output;
  }
}

// Windows has no manual pages: the banner names the manual's text that
// comes in the zip beside the tools.
TEST(WindowsPlainOutput, TheBannerNamesTheManualThatComesInTheZip) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 12}}, {{5458, 700}}));
  ProcessEnd end = run_plain(board.dir(), tool_command("VELL-OUT", {"3", "150"}));
  EXPECT_EQ(end.status, 0) << end.output;
  EXPECT_NE(end.output.find("\r\n" + std::string(13, ' ') + "Daily tally tools for your BBS - see: vell-tally.txt\r\n"),
            std::string::npos)
      << end.output;
}

}  // namespace
