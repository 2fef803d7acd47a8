// The lock file's making where no unnamed file can be linked into place:
// the half-made file bears a name that no other run has, on any machine
// that shares the board, and a run removes no name but one it made.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tests/processes.h"
#include "tests/scratch_board.h"

namespace {

// The options that send the making the linked way: the link that gives an
// unnamed file its name is refused (as where there is no /proc), and the
// process id is the one another machine's run has as well.
std::vector<std::string> linked_way_with_pid(const std::string& pid) {
  return {"-e", "trace=openat,linkat,unlink,unlinkat,getpid", "-e", "inject=linkat:error=ENOENT:when=1", "-e",
          "inject=getpid:retval=" + pid};
}

// Another machine's run with the same process id, halfway through making
// the lock file by the name its own id gives: this run leaves it alone.
TEST(LockFileMaking, AHalfMadeLockFileOfAnotherRunWithTheSameProcessIdIsLeftAlone) {
  ScratchBoard board;
  board.write("Status.Dat", status_record_bytes({{5442, 10}}));
  board.write("Status.Lck.4242", "another machine's\n");
  ProcessEnd end = run_plain(board.dir(), under_strace(linked_way_with_pid("4242"), tool_command("Vellmsgs", {"1"})));
  EXPECT_EQ(end.status, 0) << end.output;
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 11);
  EXPECT_EQ(board.names(), (std::vector<std::string>{"Status.Dat", "Status.Lck", "Status.Lck.4242"}));
  EXPECT_EQ(board.read("Status.Lck.4242"), "another machine's\n");
}

// Two runs of the same process id (two machines) draw different names for
// their half-made lock files, and each removes only its own.
TEST(LockFileMaking, TwoRunsWithTheSameProcessIdMakeTheirLockFilesUnderDifferentNames) {
  static const std::regex made("openat\\(AT_FDCWD, \"(Status\\.Lck\\.[^\"]+)\", [^)]*O_CREAT\\|O_EXCL");
  std::set<std::string> names;
  for (int run = 0; run < 2; ++run) {
    ScratchBoard board;
    ScratchBoard logs;
    board.write("Status.Dat", status_record_bytes({{5442, 10}}));
    ProcessEnd end = run_plain(board.dir(), under_strace(linked_way_with_pid("4242"), tool_command("Vellmsgs", {"1"}),
                                                         logs.path("trace")));
    EXPECT_EQ(end.status, 0) << end.output;
    std::string trace = logs.read("trace");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(trace, found, made)) << "no half-made lock file:\n" << trace;
    std::string own = found[1];
    EXPECT_EQ(own.find("4242"), std::string::npos) << own;
    names.insert(own);
    // Its own name is the only one it removed.
    static const std::regex removed("unlink(at)?\\([^\"]*\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), removed); it != std::sregex_iterator(); ++it) {
      std::string name = (*it)[2];
      if (name.rfind("Status.Lck", 0) == 0) {
        EXPECT_EQ(name, own) << trace;
      }
    }
    EXPECT_EQ(board.names(), (std::vector<std::string>{"Status.Dat", "Status.Lck"}));
  }
  EXPECT_EQ(names.size(), 2u) << "both runs made their lock files under one name";
}

// A name drawn for the half-made lock file that is there already is
// another run's: it is never removed, and another name is drawn. The
// first run finds where among the openings the making comes; the second
// has that opening find its name taken.
TEST(LockFileMaking, ADrawnNameThatIsTakenIsLeftAloneAndAnotherIsDrawn) {
  static const std::regex opening("(^|\n)[0-9]* *openat\\(([^\n]*)");
  static const std::regex made("\"(Status\\.Lck\\.[^\"]+)\", [^)]*O_CREAT\\|O_EXCL");
  std::vector<std::string> options = linked_way_with_pid("4242");
  options[1] = "trace=openat,linkat,unlink,unlinkat";
  std::size_t making = 0;
  {
    ScratchBoard board;
    ScratchBoard logs;
    board.write("Status.Dat", status_record_bytes({{5442, 10}}));
    ProcessEnd end = run_plain(board.dir(), under_strace(options, tool_command("Vellmsgs", {"1"}), logs.path("trace")));
    ASSERT_EQ(end.status, 0) << end.output;
    std::string trace = logs.read("trace");
    std::size_t count = 0;
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), opening); it != std::sregex_iterator(); ++it) {
      ++count;
      std::string call = (*it)[2];
      if (std::regex_search(call, made)) {
        making = count;
        break;
      }
    }
    ASSERT_GT(making, 0u) << "no half-made lock file:\n" << trace;
  }
  ScratchBoard board;
  ScratchBoard logs;
  board.write("Status.Dat", status_record_bytes({{5442, 10}}));
  options.push_back("-e");
  options.push_back("inject=openat:error=EEXIST:when=" + std::to_string(making));
  ProcessEnd end = run_plain(board.dir(), under_strace(options, tool_command("Vellmsgs", {"1"}), logs.path("trace")));
  EXPECT_EQ(end.status, 0) << end.output;
  EXPECT_EQ(count_at(board.read("Status.Dat"), 5442), 11);
  std::string trace = logs.read("trace");
  std::vector<std::string> drawn;
  for (auto it = std::sregex_iterator(trace.begin(), trace.end(), made); it != std::sregex_iterator(); ++it) {
    drawn.push_back((*it)[1]);
  }
  ASSERT_EQ(drawn.size(), 2u) << trace;
  EXPECT_NE(drawn[0], drawn[1]);
  std::size_t first = trace.find("\"" + drawn[0] + "\"");
  std::string first_call = trace.substr(first, trace.find('\n', first) - first);
  EXPECT_NE(first_call.find("EEXIST"), std::string::npos) << "the first name drawn was not the taken one:\n" << trace;
  EXPECT_EQ(trace.find("unlink(\"" + drawn[0] + "\""), std::string::npos) << "a taken name was removed:\n" << trace;
  EXPECT_EQ(trace.find("unlinkat(AT_FDCWD, \"" + drawn[0] + "\""), std::string::npos)
      << "a taken name was removed:\n" << trace;
  EXPECT_EQ(board.names(), (std::vector<std::string>{"Status.Dat", "Status.Lck"}));
}

}  // namespace
