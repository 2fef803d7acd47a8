#include "tests/spin_guard.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The process pid and those below it, through each of its threads' list
// of children.
void gather_tree(pid_t pid, std::vector<pid_t>& tree) {
  tree.push_back(pid);
  std::error_code gone;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) gather_tree(child, tree);
  }
}

// User and system time of one process, in clock ticks; 0 once it is gone.
long process_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The fields after the command's name, which may hold blanks, in its
  // parentheses: state is the third field, utime the 14th, stime the 15th.
  std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(line.substr(name_end + 2));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;
  long user = 0;
  long system = 0;
  fields >> user >> system;
  return user + system;
}

}  // namespace

long tree_cpu_ms(pid_t pid) {
  std::vector<pid_t> tree;
  gather_tree(pid, tree);
  long ticks = 0;
  for (pid_t member : tree) ticks += process_ticks(member);
  return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

bool stopped_a_spin(pid_t pid, const char* what) {
  long used = tree_cpu_ms(pid);
  if (used <= kSpinCpuMs) return false;
  std::vector<pid_t> tree;
  gather_tree(pid, tree);
  for (pid_t member : tree) kill(member, SIGKILL);
  ADD_FAILURE() << what << " used " << used << " ms of processor time, more than any run needs: "
                << "it spins, and was killed";
  return true;
}
