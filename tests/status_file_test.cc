// The status file as the board sees it: each tool changes only its own
// counters, a bad file changes nothing, and no fault or kill, at any
// system call, leaves "Status.Dat" missing, short or mixed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/harness.h"

namespace {

struct ToolCase {
  const char* tool;
  std::vector<std::string> amounts;
  std::size_t count_field;
  std::size_t kbytes_field;  // 0 for a single tool
};

const ToolCase kTools[] = {
    {"VELL-OUT", {"3", "150"}, 5452, 5458},
    {"VELL-IN", {"4", "-20"}, 5450, 5454},
    {"Vellmsgs", {"5"}, 5442, 0},
    {"Vellogns", {"-2"}, 5438, 0},
    {"Vellonln", {"$10"}, 5436, 0},
};

std::vector<std::string> command(const std::string& tool, const std::vector<std::string>& amounts) {
  std::vector<std::string> argv{tool_path(tool)};
  argv.insert(argv.end(), amounts.begin(), amounts.end());
  return argv;
}

std::vector<std::string> with_strace(const std::vector<std::string>& extra,
                                     const std::vector<std::string>& argv) {
  // The leak checker cannot work under ptrace.
  std::vector<std::string> full{"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-qq", "-o", "/dev/null"};
  full.insert(full.end(), extra.begin(), extra.end());
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

TEST(StatusFile, EachToolChangesOnlyItsOwnCounters) {
  for (const ToolCase& c : kTools) {
    SCOPED_TRACE(c.tool);
    ScratchBoard board;
    std::string before = status_record_bytes({{c.count_field, 100}}, {{c.kbytes_field, 1000}});
    board.write("Status.Dat", before);
    ProcessEnd end = run_plain(board.dir(), command(c.tool, c.amounts));
    EXPECT_EQ(end.status, 0) << end.output;
    std::string after = board.read("Status.Dat");
    ASSERT_EQ(after.size(), 5666u);
    std::int32_t amount = std::stoi(c.amounts[0] == "$10" ? "16" : c.amounts[0]);
    EXPECT_EQ(count_at(after, c.count_field), 100 + amount);
    std::size_t own_end = c.count_field + 2;
    if (c.kbytes_field != 0) {
      EXPECT_EQ(kbytes_at(after, c.kbytes_field), 1000 + std::stoi(c.amounts[1]));
    }
    int differing = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
      bool own = (i >= c.count_field && i < own_end) ||
                 (c.kbytes_field != 0 && i >= c.kbytes_field && i < c.kbytes_field + 4);
      if (!own && after[i] != before[i]) ++differing;
    }
    EXPECT_EQ(differing, 0) << "bytes changed outside the tool's own counters";
    EXPECT_EQ(board.names(), std::vector<std::string>{"Status.Dat"});
  }
}

TEST(StatusFile, ALongerFileComesBackAsItsFirstRecord) {
  ScratchBoard board;
  std::string record = status_record_bytes({{5442, 7}});
  board.write("Status.Dat", record + std::string(334, 'x'));
  EXPECT_EQ(run_plain(board.dir(), command("Vellmsgs", {"0"})).status, 0);
  EXPECT_TRUE(board.read("Status.Dat") == record) << "Status.Dat changed";
}

TEST(StatusFile, AShortFileEndsWithError100AndChangesNothing) {
  for (std::size_t size : {0, 1, 5665}) {
    SCOPED_TRACE(size);
    ScratchBoard board;
    std::string bytes = status_record_bytes().substr(0, size);
    board.write("Status.Dat", bytes);
    ProcessEnd end = run_plain(board.dir(), command("VELL-OUT", {"3", "150"}));
    EXPECT_EQ(end.status, 100);
    EXPECT_EQ(end.output, "Runtime error 100 at 0000:0110.\r\n");
    EXPECT_TRUE(board.read("Status.Dat") == bytes) << "Status.Dat changed";
    EXPECT_EQ(board.names(), std::vector<std::string>{"Status.Dat"});
  }
}

TEST(StatusFile, AStatusFileThatCannotBeOpenedEndsWithStatus0) {
  ScratchBoard missing;
  ProcessEnd end = run_plain(missing.dir(), command("Vellmsgs", {"1"}));
  EXPECT_EQ(end.status, 0);
  EXPECT_NE(end.output.find("could not find the Status.Dat file"), std::string::npos);
  EXPECT_TRUE(missing.names().empty());

  ScratchBoard fifo;
  ASSERT_EQ(mkfifo(fifo.path("Status.Dat").c_str(), 0666), 0);
  end = run_plain(fifo.dir(), {"timeout", "20", tool_path("Vellmsgs"), "1"});
  EXPECT_EQ(end.status, 0) << "a FIFO must not hold the open";
  EXPECT_EQ(fifo.names(), std::vector<std::string>{"Status.Dat"});

  ScratchBoard directory;
  ASSERT_EQ(mkdir(directory.path("Status.Dat").c_str(), 0755), 0);
  EXPECT_EQ(run_plain(directory.dir(), command("Vellmsgs", {"1"})).status, 0);
}

TEST(StatusFile, AReadOnlyStatusFileEndsWithStatus0ForAnOrdinaryUser) {
  uid_t uid;
  gid_t gid;
  ASSERT_TRUE(unprivileged_ids(uid, gid)) << "no unprivileged user on this machine";
  ScratchBoard board;
  std::string before = status_record_bytes();
  board.write("Status.Dat", before);
  chmod(board.path("Status.Dat").c_str(), 0444);
  // A copy of the tool that the unprivileged user can surely reach.
  std::filesystem::copy_file(tool_path("Vellmsgs"), board.path("tool"));
  std::vector<std::string> argv{"setpriv", "--reuid=" + std::to_string(uid),
                                "--regid=" + std::to_string(gid), "--clear-groups",
                                board.path("tool"), "1"};
  if (getuid() != 0) argv.erase(argv.begin(), argv.begin() + 4);
  ProcessEnd end = run_plain(board.dir(), argv);
  EXPECT_EQ(end.status, 0) << end.output;
  EXPECT_NE(end.output.find("could not find the Status.Dat file"), std::string::npos);
  EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
  EXPECT_FALSE(board.exists("Status.Tmp"));
}

TEST(StatusFile, AFailingWriteFlushOrRenameGivesItsNumberAndKeepsTheOldFile) {
  struct Fault {
    const char* syscall;
    const char* error;
    int number;
    bool only_status_tmp;
  };
  const Fault faults[] = {
      {"write", "ENOSPC", 101, true}, {"write", "EIO", 160, true},
      {"fsync", "EIO", 160, false},   {"rename", "EXDEV", 17, false},
      {"rename", "EROFS", 150, false},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(std::string(fault.syscall) + " " + fault.error);
    ScratchBoard board;
    std::string before = status_record_bytes({{5452, 12}}, {{5458, 700}});
    board.write("Status.Dat", before);
    std::vector<std::string> extra{"-e", std::string("inject=") + fault.syscall + ":error=" + fault.error};
    if (fault.only_status_tmp) {
      extra.insert(extra.begin(), {"-P", board.path("Status.Tmp")});
    }
    ProcessEnd end = run_plain(board.dir(), with_strace(extra, command("VELL-OUT", {"3", "150"})));
    EXPECT_EQ(end.status, fault.number) << end.output;
    std::ostringstream report;
    report << "Runtime error " << std::setw(3) << std::setfill('0') << fault.number << " at 0000:";
    EXPECT_NE(end.output.find(report.str()), std::string::npos) << end.output;
    EXPECT_TRUE(board.read("Status.Dat") == before) << "Status.Dat changed";
  }
}

// Every system call of the run, by name and occurrence.
std::map<std::string, int> system_calls_of_a_run(const ScratchBoard& board,
                                                 const std::vector<std::string>& argv) {
  std::string log = board.path("calls.log");
  std::vector<std::string> traced = with_strace({}, argv);
  traced[5] = log;
  run_plain(board.dir(), traced);
  std::map<std::string, int> calls;
  std::istringstream lines(board.read("calls.log"));
  std::filesystem::remove(log);
  for (std::string line; std::getline(lines, line);) {
    std::size_t paren = line.find('(');
    if (paren != std::string::npos && paren > 0) ++calls[line.substr(0, paren)];
  }
  return calls;
}

TEST(StatusFile, AKillAtAnySystemCallLeavesTheWholeOldOrNewRecord) {
  ScratchBoard board;
  std::string before = status_record_bytes({{5452, 12}}, {{5458, 700}});
  std::string after = status_record_bytes({{5452, 15}}, {{5458, 850}});
  std::vector<std::string> argv = command("VELL-OUT", {"3", "150"});
  board.write("Status.Dat", before);
  std::map<std::string, int> calls = system_calls_of_a_run(board, argv);
  ASSERT_GT(calls.size(), 5u);
  ASSERT_TRUE(calls.count("rename"));

  int tried = 0;
  int killed_with_old = 0;
  int killed_with_new = 0;
  for (const auto& [name, count] : calls) {
    for (int n = 1; n <= count; ++n) {
      board.write("Status.Dat", before);
      std::filesystem::remove(board.path("Status.Tmp"));
      std::string inject = "inject=" + name + ":signal=KILL:when=" + std::to_string(n);
      ProcessEnd end = run_plain(board.dir(), with_strace({"-e", inject}, argv));
      ++tried;
      std::string found = board.read("Status.Dat");
      ASSERT_TRUE(found == before || found == after)
          << "killed at " << name << " #" << n << ": Status.Dat has " << found.size() << " bytes"
          << (found.size() == 5666 ? ", mixed" : "") << "; status " << end.status;
      (found == before ? killed_with_old : killed_with_new)++;
    }
  }
  std::cout << "[ kill sweep ] " << tried << " kill points over " << calls.size()
            << " system calls: " << killed_with_old << " left the old record, " << killed_with_new
            << " the new one" << std::endl;
  EXPECT_GT(killed_with_old, 0);
  EXPECT_GT(killed_with_new, 0);
}

TEST(StatusFile, TwoRunsAtOnceBothLandTheirAmounts) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5452, 10}}, {{5458, 100}}));
  // The first run is held inside its save, with the lock taken, for a while.
  std::thread held([&] {
    run_plain(board.dir(), with_strace({"-e", "inject=rename:delay_enter=1500000"},
                                       command("VELL-OUT", {"1", "10"})));
  });
  for (int i = 0; i < 500 && !board.exists("Status.Tmp"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(board.exists("Status.Tmp")) << "the first run never reached its save";
  ProcessEnd second = run_plain(board.dir(), command("VELL-OUT", {"2", "20"}));
  held.join();
  EXPECT_EQ(second.status, 0);
  std::string after = board.read("Status.Dat");
  EXPECT_EQ(count_at(after, 5452), 13);
  EXPECT_EQ(kbytes_at(after, 5458), 130);
}

TEST(StatusFile, TheNewFileKeepsThePermissionsAndOwnerOfTheOld) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes());
  chmod(board.path("Status.Dat").c_str(), 0640);
  uid_t uid;
  gid_t gid;
  bool can_give_away = getuid() == 0 && unprivileged_ids(uid, gid);
  if (can_give_away) {
    ASSERT_EQ(chown(board.path("Status.Dat").c_str(), uid, gid), 0);
  }
  EXPECT_EQ(run_plain(board.dir(), command("Vellmsgs", {"1"})).status, 0);
  struct stat st;
  ASSERT_EQ(stat(board.path("Status.Dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (can_give_away) {
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
  }
}

TEST(StatusFile, AStatusTmpLinkIsNeverFollowedAndADirectoryGives5) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes());
  board.write("Elsewhere", "precious");
  ASSERT_EQ(symlink(board.path("Elsewhere").c_str(), board.path("Status.Tmp").c_str()), 0);
  EXPECT_EQ(run_plain(board.dir(), command("Vellmsgs", {"1"})).status, 0);
  EXPECT_EQ(board.read("Elsewhere"), "precious");
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), count_at(status_record_bytes(), 5442) + 1);

  ScratchBoard blocked;
  std::string before = status_record_bytes();
  blocked.write("Status.Dat", before);
  ASSERT_EQ(mkdir(blocked.path("Status.Tmp").c_str(), 0755), 0);
  ProcessEnd end = run_plain(blocked.dir(), command("Vellmsgs", {"1"}));
  EXPECT_EQ(end.status, 5);
  EXPECT_NE(end.output.find("Runtime error 005 at 0000:0148."), std::string::npos);
  EXPECT_TRUE(blocked.read("Status.Dat") == before) << "Status.Dat changed";
}

TEST(StatusFile, AnUpperCaseStatusFileIsFoundAndKeepsItsName) {
  ScratchBoard board;
  board.write("STATUS.DAT", status_record_bytes({{5438, 41}}));
  EXPECT_EQ(run_plain(board.dir(), command("Vellogns", {"1"})).status, 0);
  EXPECT_EQ(board.names(), std::vector<std::string>{"STATUS.DAT"});
  EXPECT_EQ(count_at(board.read("STATUS.DAT"), 5438), 42);
}

}  // namespace
