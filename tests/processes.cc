#include "tests/processes.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "tests/spin_guard.h"
#include "tests/waits.h"

namespace {

// The emulator command that the programs under test start behind, if any.
std::vector<std::string> runner_words() {
  std::vector<std::string> words;
  std::istringstream text(setting_or("TALLY_TOOL_RUNNER", ""));
  for (std::string word; text >> word;) words.push_back(word);
  return words;
}

}  // namespace

std::string setting_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

PreparedCommand prepare_command(const std::vector<std::string>& argv,
                                const std::vector<std::string>& settings) {
  PreparedCommand command;
  command.words = argv;
  // A setting replaces one of the same name, as putenv does: the later wins.
  auto put = [&command](const std::string& setting) {
    std::size_t equals = setting.find('=');
    if (equals == std::string::npos) return;
    std::string name = setting.substr(0, equals + 1);
    std::erase_if(command.environment,
                  [&name](const std::string& old) { return old.compare(0, name.size(), name) == 0; });
    command.environment.push_back(setting);
  };
  for (char** entry = environ; *entry != nullptr; ++entry) put(*entry);
  for (const std::string& setting : settings) put(setting);
  for (std::string& word : command.words) command.argv.push_back(word.data());
  command.argv.push_back(nullptr);
  for (std::string& setting : command.environment) command.envp.push_back(setting.data());
  command.envp.push_back(nullptr);
  return command;
}

void exec_or_die(const PreparedCommand& command) {
  execvpe(command.argv[0], command.argv.data(), command.envp.data());
  _exit(127);
}

pid_t fork_dying_with_test() {
  pid_t test = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Killed as soon as the test process is gone (killed by the test
    // runner's time-out, say); a test process already gone before the
    // setting took hold would never send it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != test) _exit(125);
  }
  return pid;
}

int decode_wait_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string tool_path(const std::string& tool) {
  return setting_or("TALLY_TOOL_DIR", TOOL_DIR) + "/" + tool + setting_or("TALLY_TOOL_SUFFIX", "");
}

bool windows_programs() { return setting_or("TALLY_TOOL_SUFFIX", "") == ".exe"; }

std::string plain_line_end() { return windows_programs() ? "\r\n" : "\n"; }

std::vector<std::string> program_command(const std::string& path,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> argv = runner_words();
  argv.push_back(path);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> tool_command(const std::string& tool, const std::vector<std::string>& args) {
  return program_command(tool_path(tool), args);
}

namespace {

ProcessEnd run_plain_once(const std::string& dir, const std::vector<std::string>& argv, const std::string& input,
                          int kill_after_us) {
  int out_pipe[2];
  int in_pipe[2];
  // Closed at every other program's start: a program that another thread
  // of the test starts meanwhile (a PtySession beside a HeldByProgram)
  // would keep the output's writing end, and this run's end would never
  // be seen while it lives.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  PreparedCommand command = prepare_command(argv, {});
  pid_t pid = fork_dying_with_test();
  if (pid == 0) {
    setsid();  // no controlling terminal, as under cron
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(out_pipe[1], STDERR_FILENO);
    if (input.empty()) {
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, STDIN_FILENO);
    } else {
      dup2(in_pipe[0], STDIN_FILENO);
    }
    close(out_pipe[0]);
    close(in_pipe[1]);
    exec_or_die(command);
  }
  close(out_pipe[1]);
  close(in_pipe[0]);
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    [[maybe_unused]] ssize_t n = ::write(in_pipe[1], input.data(), input.size());
  }
  close(in_pipe[1]);
  if (kill_after_us >= 0) {
    usleep(static_cast<useconds_t>(kill_after_us));
    kill(pid, SIGKILL);  // harmless on a process that has ended but is not yet reaped
  }
  ProcessEnd end{-1, ""};
  char buffer[4096];
  std::chrono::steady_clock::time_point last_spin_check = std::chrono::steady_clock::now();
  for (;;) {
    // Looked at every 250 ms for a run that spins, which would never end,
    // whether it writes meanwhile or not.
    if (elapsed_ms(last_spin_check) >= 250) {
      last_spin_check = std::chrono::steady_clock::now();
      if (stopped_a_spin(pid, argv.front().c_str())) break;
    }
    pollfd output{out_pipe[0], POLLIN, 0};
    if (poll(&output, 1, 250) == 0) continue;
    ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    end.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(out_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  end.status = decode_wait_status(status);
  return end;
}

}  // namespace

// Wine, started many at once on a busy machine, now and then fails to
// start a program at all: status 1 and not a byte of output. The tools
// never end with 1 (no error number is 1), so such a start is made again.
ProcessEnd run_plain(const std::string& dir, const std::vector<std::string>& argv, const std::string& input,
                     int kill_after_us) {
  ProcessEnd end = run_plain_once(dir, argv, input, kill_after_us);
  for (int again = 0; again < 2 && windows_programs() && kill_after_us < 0 && end.status == 1 && end.output.empty();
       ++again) {
    end = run_plain_once(dir, argv, input, kill_after_us);
  }
  return end;
}

int run_into_closed_pipe(const std::string& dir, const std::vector<std::string>& argv) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  close(pipe_ends[0]);
  PreparedCommand command = prepare_command(argv, {});
  pid_t pid = fork_dying_with_test();
  if (pid == 0) {
    setsid();
    // run_plain ignores the signal in this process; a shell would not.
    signal(SIGPIPE, SIG_DFL);
    if (chdir(dir.c_str()) != 0) _exit(126);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDERR_FILENO);
    dup2(pipe_ends[1], STDOUT_FILENO);
    exec_or_die(command);
  }
  close(pipe_ends[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return decode_wait_status(status);
}

std::vector<std::string> under_strace(const std::vector<std::string>& options,
                                      const std::vector<std::string>& argv,
                                      const std::string& trace_log) {
  if (!runner_words().empty()) {
    throw std::logic_error("strace cannot trace a program behind an emulator; mark the test "
                           "native only (see tests/CMakeLists.txt)");
  }
  // The leak checker cannot work under ptrace.
  std::vector<std::string> full{"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-qq", "-o", trace_log};
  full.insert(full.end(), options.begin(), options.end());
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

std::vector<std::string> as_unprivileged_user(const std::vector<std::string>& argv) {
  uid_t uid;
  gid_t gid;
  if (getuid() != 0 || !unprivileged_ids(uid, gid)) return argv;
  // The change of user clears the signal that ends a child with the test
  // process; setpriv sets it again.
  std::vector<std::string> full{"setpriv", "--reuid=" + std::to_string(uid),
                                "--regid=" + std::to_string(gid), "--clear-groups", "--pdeathsig=KILL"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

std::vector<std::string> as_user(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                                 const std::vector<std::string>& argv) {
  std::string group_list;
  for (gid_t group : groups) group_list += (group_list.empty() ? "" : ",") + std::to_string(group);
  std::vector<std::string> full{"setpriv", "--reuid=" + std::to_string(uid),
                                "--regid=" + std::to_string(gid),
                                group_list.empty() ? "--clear-groups" : "--groups=" + group_list,
                                "--pdeathsig=KILL"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

bool unprivileged_ids(uid_t& uid, gid_t& gid) {
  passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return false;
  uid = nobody->pw_uid;
  gid = nobody->pw_gid;
  return true;
}

std::vector<std::string> in_shell(const std::string& shell, const std::string& script,
                                  const std::vector<std::string>& command) {
  std::vector<std::string> argv{shell, "-c", script, shell};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

pid_t child_of(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

pid_t parent_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("PPid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(5)));
  }
  return 0;
}

bool holds_back_every_signal(const std::filesystem::path& task) {
  std::ifstream status(task / "status");
  std::string blocked;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) blocked = line.substr(line.find_first_not_of(" \t", 7));
  }
  std::uint64_t mask = std::stoull(blocked, nullptr, 16);
  for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
    bool holdable = signal_number != SIGKILL && signal_number != SIGSTOP &&
                    (signal_number < 32 || signal_number >= SIGRTMIN);
    if (holdable && (mask & (1ULL << (signal_number - 1))) == 0) return false;
  }
  return true;
}

bool wait_until_stopped(pid_t pid, int timeout_ms) {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  while (elapsed_ms(start) < timeout_ms) {
    // The state follows the command name, which is in parentheses.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T') return true;
    usleep(5000);
  }
  return false;
}

bool wait_until_in_call(pid_t pid, long call, int timeout_ms) {
  std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  bool gone = false;
  bool inside = wait_for([&] {
    std::ifstream state(path);
    // The call's number, then its arguments; "running" or -1 outside one.
    std::string number;
    gone = !(state >> number);
    return gone || number == std::to_string(call);
  }, timeout_ms);
  return inside && !gone;
}

HeldByProgram::HeldByProgram(const ScratchBoard& board, const std::string& program,
                             const std::vector<std::string>& args)
    : board_(board) {
  holder_ = std::thread([this, program, args] { run_plain(board_.dir(), tool_command(program, args)); });
  wait_for([this] { return held(); });
}

HeldByProgram::~HeldByProgram() { release(); }

bool HeldByProgram::held() const { return board_.exists("held"); }

void HeldByProgram::release() {
  if (!holder_.joinable()) return;
  board_.write("release", "");
  holder_.join();
}
