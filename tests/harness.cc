/*
 * Starts programs as child processes, either over pipes or on a pseudo-terminal, and reports how
 * they end. Functions such as program_command, under_strace and as_user only build argument lists,
 * so they can be nested around each other before one list is run. HeldByProgram runs a program in
 * a thread and agrees with it through the files "held" and "release" in the scratch directory.
 * PtySession feeds what the program writes to a libvterm screen, which advances only while pump
 * reads, so its waits go through wait_until and not through the plain wait_for. The remaining
 * helpers ask the kernel about locks and process states, mostly through /proc.
 */
#include "tests/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot stretch or cut a timeout.
int elapsed_ms(Clock::time_point since) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// A setting of the environment, or fallback when it is not set or empty.
std::string setting_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

// Meant for a freshly forked child. putenv keeps the pointers it is given instead of copying, so
// the strings must live until execvp replaces the process, as the caller's vectors do. _exit
// leaves the parent's copied stdio buffers and exit handlers alone; 127 is what a shell reports
// for a command it cannot find.
[[noreturn]] void exec_or_die(const std::vector<std::string>& argv,
                              const std::vector<std::string>& environment) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
  execvp(args[0], args.data());
  _exit(127);
}

// Uses the shell's convention: exit(3) gives 3, and death by SIGKILL (9) gives 128 + 9 = 137.
int decode_wait_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Stores the low byte first: 0x0102 with width 2 becomes the bytes 02 01. at() throws when the
// field would run past the end.
void put_le(std::string& bytes, std::size_t offset, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.at(offset + i) = static_cast<char>(value >> (8 * i) & 0xFF);
}

// The reverse of put_le, taking the highest byte first: 02 01 goes through 0x01 to 0x0102. The
// cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the higher bits.
std::uint32_t get_le(const std::string& bytes, std::size_t offset, int width) {
  std::uint32_t value = 0;
  for (int i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes.at(offset + i));
  return value;
}

// Writes one to three bytes, enough for codes up to 0xFFFF: 0xE9 becomes C3 A9, and 0x2588 becomes
// E2 96 88.
std::string utf8(std::uint32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// The emulator command that the programs under test start behind, if any.
std::vector<std::string> runner_words() {
  // Splits at white space without regard to quotes, so a path containing a blank cannot be one
  // word here. An unset variable gives no words, and the program is then started directly.
  std::vector<std::string> words;
  std::istringstream text(setting_or("TALLY_TOOL_RUNNER", ""));
  for (std::string word; text >> word;) words.push_back(word);
  return words;
}

}  // namespace

std::string tool_path(const std::string& tool) {
  return setting_or("TALLY_TOOL_DIR", TOOL_DIR) + "/" + tool + setting_or("TALLY_TOOL_SUFFIX", "");
}

// Judged by the suffix alone, whatever runner is set.
bool windows_programs() { return setting_or("TALLY_TOOL_SUFFIX", "") == ".exe"; }

std::string plain_line_end() { return windows_programs() ? "\r\n" : "\n"; }

// The runner's words come first, so execvp starts the emulator and the program's path is its
// argument. PtySession looks at that same first word to recognise wine.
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

// Bytes that no counter covers get a pattern instead of zeros, so a change to them shows: offsets
// 0, 1 and 36 hold 3, 10 and 4 (255 % 251). Where fields overlap, the 32-bit ones win, being
// written last. Negative values are stored in two's complement, and an offset too near the end
// throws.
std::string status_record_bytes(const std::map<std::size_t, std::int32_t>& counters16,
                                const std::map<std::size_t, std::int32_t>& counters32) {
  std::string bytes(5666, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
  for (auto [offset, value] : counters16) put_le(bytes, offset, static_cast<std::uint32_t>(value), 2);
  for (auto [offset, value] : counters32) put_le(bytes, offset, static_cast<std::uint32_t>(value), 4);
  return bytes;
}

// The narrowing cast brings the sign back: FF FF is read as 65535 and returned as -1.
std::int16_t count_at(const std::string& bytes, std::size_t offset) {
  return static_cast<std::int16_t>(get_le(bytes, offset, 2));
}

std::int32_t kbytes_at(const std::string& bytes, std::size_t offset) {
  return static_cast<std::int32_t>(get_le(bytes, offset, 4));
}

// mkdtemp replaces the six X's in place, so it needs the string's own writable buffer, and the
// finished name is copied only afterwards. It creates the directory for its owner alone.
ScratchBoard::ScratchBoard() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tally-board-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch board");
  dir_ = pattern;
  // Open to every user, so that a run as an unprivileged user can work here.
  chmod(dir_.c_str(), 0777);
}

// The error_code form is used because an exception leaving a destructor would end the whole test
// process.
ScratchBoard::~ScratchBoard() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void ScratchBoard::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file that cannot be opened gives an empty string, the same as an empty file; exists() tells
// the two apart.
std::string ScratchBoard::read(const std::string& name) const {
  std::ifstream in(path(name), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// lstat does not follow links, so a symbolic link counts even when its target is missing.
bool ScratchBoard::exists(const std::string& name) const {
  struct stat st;
  return lstat(path(name).c_str(), &st) == 0;
}

std::vector<std::string> ScratchBoard::names() const {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    found.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets a test compare the whole list.
  std::sort(found.begin(), found.end());
  return found;
}

namespace {

// Returns when the child has been reaped and every process holding the output pipe has closed it,
// so a background process that inherits the output delays the return. The input is written in one
// call before any output is read, so it should fit in the pipe's buffer.
ProcessEnd run_plain_once(const std::string& dir, const std::vector<std::string>& argv, const std::string& input,
                          int kill_after_us) {
  int out_pipe[2];
  int in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal, as under cron
    if (chdir(dir.c_str()) != 0) _exit(126);
    // Both streams share one pipe, so the output keeps the order in which the program wrote to
    // them.
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(out_pipe[1], STDERR_FILENO);
    // Without input the program meets end of file at its first read.
    if (input.empty()) {
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, STDIN_FILENO);
    } else {
      dup2(in_pipe[0], STDIN_FILENO);
    }
    // If the child kept the write end of its own input pipe, it would never see the end of its
    // input.
    close(out_pipe[0]);
    close(in_pipe[1]);
    exec_or_die(argv, {});
  }
  // The read loop below ends only when no write end is left open, and this process's copy would
  // count as one.
  close(out_pipe[1]);
  close(in_pipe[0]);
  // A child may end before reading its input; the write then fails instead of killing the test
  // process. The setting lasts for the whole process and passes through exec to later children,
  // unless they reset it.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    [[maybe_unused]] ssize_t n = ::write(in_pipe[1], input.data(), input.size());
  }
  close(in_pipe[1]);
  // A negative value means no kill; 0 kills at once.
  if (kill_after_us >= 0) {
    usleep(static_cast<useconds_t>(kill_after_us));
    kill(pid, SIGKILL);  // harmless on a process that has ended but is not yet reaped
  }
  // The output is drained before waitpid, since a child facing a full pipe could not finish while
  // this process waited for its end.
  ProcessEnd end{-1, ""};
  char buffer[4096];
  for (;;) {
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
  // At most three starts in all. Runs with a kill time are not repeated.
  for (int again = 0; again < 2 && windows_programs() && kill_after_us < 0 && end.status == 1 && end.output.empty();
       ++again) {
    end = run_plain_once(dir, argv, input, kill_after_us);
  }
  return end;
}

// Tells how a program ends when nobody reads its output. If SIGPIPE (13) kills it, the result is
// 141; a program that handles the failed write gives its own status.
int run_into_closed_pipe(const std::string& dir, const std::vector<std::string>& argv) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
  // Closed before the fork, so no process holds a read end and even the first write fails.
  close(pipe_ends[0]);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    // run_plain ignores the signal in this process; a shell would not.
    signal(SIGPIPE, SIG_DFL);
    if (chdir(dir.c_str()) != 0) _exit(126);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDERR_FILENO);
    dup2(pipe_ends[1], STDOUT_FILENO);
    exec_or_die(argv, {});
  }
  close(pipe_ends[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return decode_wait_status(status);
}

// The trace goes to its own file, so the program's standard error stays free of it. The options
// must come before the program's words, because strace takes the first word that is not an option
// as the command.
std::vector<std::string> under_strace(const std::vector<std::string>& options,
                                      const std::vector<std::string>& argv,
                                      const std::string& trace_log) {
  if (!runner_words().empty()) {
    throw std::logic_error("strace cannot trace a program behind an emulator; list the test "
                           "among the native-only ones in tests/CMakeLists.txt");
  }
  // The leak checker cannot work under ptrace.
  std::vector<std::string> full{"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-qq", "-o", trace_log};
  full.insert(full.end(), options.begin(), options.end());
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

// The command comes back unchanged when the caller is not root, and also when there is no user
// "nobody"; in that second case it still runs as root. Clearing the groups matters because root's
// supplementary groups would otherwise still grant access.
std::vector<std::string> as_unprivileged_user(const std::vector<std::string>& argv) {
  uid_t uid;
  gid_t gid;
  if (getuid() != 0 || !unprivileged_ids(uid, gid)) return argv;
  std::vector<std::string> full{"setpriv", "--reuid=" + std::to_string(uid),
                                "--regid=" + std::to_string(gid), "--clear-groups"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

std::vector<std::string> as_user(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                                 const std::vector<std::string>& argv) {
  std::string group_list;
  // Groups 10 and 20 give "10,20". An empty list selects --clear-groups below, since setpriv wants
  // to be told what to do with the groups when it changes the group id.
  for (gid_t group : groups) group_list += (group_list.empty() ? "" : ",") + std::to_string(group);
  std::vector<std::string> full{"setpriv", "--reuid=" + std::to_string(uid),
                                "--regid=" + std::to_string(gid),
                                group_list.empty() ? "--clear-groups" : "--groups=" + group_list};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

// The program must create "held" in the board once it is ready and end when "release" appears. The
// program's name and arguments are copied into the thread, which outlives this call, and the board
// must outlive the object. A wait that times out is not reported here; held() shows the outcome.
HeldByProgram::HeldByProgram(const ScratchBoard& board, const std::string& program,
                             const std::vector<std::string>& args)
    : board_(board) {
  holder_ = std::thread([this, program, args] { run_plain(board_.dir(), tool_command(program, args)); });
  wait_for([this] { return held(); });
}

HeldByProgram::~HeldByProgram() { release(); }

bool HeldByProgram::held() const { return board_.exists("held"); }

// The braces zero the remaining fields: the start offset is 0, and l_pid must be 0 for the F_OFD
// commands.
struct flock first_byte_request(short type) {
  struct flock first_byte {};
  first_byte.l_type = type;
  first_byte.l_whence = SEEK_SET;
  first_byte.l_len = 1;
  return first_byte;
}

// Tries to take the lock and gives it up again by closing the descriptor, so for a moment it
// really holds it. An open-file-description lock also conflicts with locks held elsewhere in this
// same process. A file that cannot be opened counts as not free.
bool save_lock_is_free(const std::string& lock_file) {
  int fd = open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock first_byte = first_byte_request(F_WRLCK);
  bool taken = fcntl(fd, F_OFD_SETLK, &first_byte) == 0;
  close(fd);
  return taken;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The condition is tested before the clock, so it is tried at least once even with a timeout of 0.
bool wait_for(const std::function<bool()>& condition, int timeout_ms) {
  Clock::time_point start = Clock::now();
  while (!condition()) {
    if (elapsed_ms(start) >= timeout_ms) return false;
    pause_ms(5);
  }
  return true;
}

// True only if the process was seen inside that system call. A process that has ended, or whose
// state cannot be read, stops the wait early and gives false.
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

// Only asks, without taking anything, so a read-only descriptor is enough and other programs are
// not disturbed. Asking about a write lock finds read locks too; the kernel sets l_type to F_UNLCK
// when nothing stands in the way.
bool first_byte_locked(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock first_byte = first_byte_request(F_WRLCK);
  bool locked = fcntl(fd, F_OFD_GETLK, &first_byte) == 0 && first_byte.l_type != F_UNLCK;
  close(fd);
  return locked;
}

// Can be called repeatedly: after the join the thread is no longer joinable. The destructor relies
// on this, as destroying a joinable std::thread ends the process. The join lasts until the program
// has ended.
void HeldByProgram::release() {
  if (!holder_.joinable()) return;
  board_.write("release", "");
  holder_.join();
}

// Gives the first child listed for the main thread, or 0 when there is none or the process is
// gone.
pid_t child_of(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

pid_t parent_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The line reads like "PPid:", a tab and the number; stol skips the tab.
    if (line.rfind("PPid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(5)));
  }
  return 0;
}

bool wait_until_stopped(pid_t pid, int timeout_ms) {
  Clock::time_point start = Clock::now();
  while (elapsed_ms(start) < timeout_ms) {
    // The state follows the command name, which is in parentheses.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may itself contain a parenthesis, so the last one is sought: in "12 (a) b)
    // T 1" the state stands two characters after it.
    std::size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T') return true;
    usleep(5000);
  }
  return false;
}

// The word after the script becomes $0, so the command's words arrive as "$@" with the first one
// in $1.
std::vector<std::string> in_shell(const std::string& shell, const std::string& script,
                                  const std::vector<std::string>& command) {
  std::vector<std::string> argv{shell, "-c", script, shell};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

bool unprivileged_ids(uid_t& uid, gid_t& gid) {
  // The entry lies in storage that later lookups may overwrite, so both numbers are copied out at
  // once.
  passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return false;
  uid = nobody->pw_uid;
  gid = nobody->pw_gid;
  return true;
}

struct PtySession::Emulator {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  int scrolled = 0;
  int rows = 0;
  int columns = 0;
};

namespace {

// What the terminal's default foreground stands for: -1, or where the
// tools' console reaches the terminal through a translation that shows the
// console's start attribute as the terminal's defaults (wine's console on
// a pseudo-terminal), that attribute's palette number, as
// TALLY_TERMINAL_DEFAULT_COLOUR gives it.
int default_colour() {
  // Read once per process; later changes to the variable have no effect. A value that does not
  // start with a number makes stoi throw.
  static const int colour = [] {
    std::string value = setting_or("TALLY_TERMINAL_DEFAULT_COLOUR", "");
    return value.empty() ? -1 : std::stoi(value);
  }();
  return colour;
}

// libvterm calls this for each line pushed off the top of the screen; user is the pointer
// registered in the PtySession constructor.
int count_scrolled_line(int, const VTermScreenCell*, void* user) {
  ++static_cast<PtySession::Emulator*>(user)->scrolled;
  return 1;
}

}  // namespace

// The terminal gets its size before the fork, so the program finds the right dimensions from its
// first look. Its output waits in the terminal until the first pump, by which time the emulator is
// set up.
PtySession::PtySession(const std::string& dir, const std::vector<std::string>& argv, int columns,
                       int lines, const std::vector<std::string>& environment)
    : emulator_(std::make_unique<Emulator>()) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(lines);
  // Only the first word counts: with a wrapper such as setpriv in front, the session is not taken
  // for wine.
  behind_wine_ = !argv.empty() && std::filesystem::path(argv.front()).filename() == "wine";
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
  // The modes the process finds, taken before it is there to change them.
  tcgetattr(master_, &start_modes_);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    close(master_);
    // login_tty starts a new session, makes the slave its controlling terminal and puts it on the
    // three standard descriptors.
    if (login_tty(slave) != 0 || chdir(dir.c_str()) != 0) _exit(126);
    // TERM comes first, so a TERM in the caller's settings replaces it.
    std::vector<std::string> settings{"TERM=xterm-256color"};
    settings.insert(settings.end(), environment.begin(), environment.end());
    exec_or_die(argv, settings);
  }
  // With a slave handle left open here, the master would never report that the program's side is
  // closed.
  close(slave);
  emulator_->rows = lines;
  emulator_->columns = columns;
  emulator_->vt = vterm_new(lines, columns);
  vterm_set_utf8(emulator_->vt, 1);
  emulator_->screen = vterm_obtain_screen(emulator_->vt);
  // libvterm keeps the pointer to this table, so it must outlive the constructor. The Emulator
  // passed along stays at one address because it is held by a unique_ptr.
  static VTermScreenCallbacks callbacks{};
  callbacks.sb_pushline = count_scrolled_line;
  vterm_screen_set_callbacks(emulator_->screen, &callbacks, emulator_.get());
  vterm_screen_reset(emulator_->screen, 1);
}

PtySession::~PtySession() {
  // A negative status_ means wait_exit has not reaped the child. After a reap the pid may belong
  // to another process and must not be signalled.
  if (status_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  vterm_free(emulator_->vt);
}

// timeout_ms limits only the wait for the first bytes. After each read the call goes on until 10
// ms pass without output, so a program that writes steadily keeps it longer.
void PtySession::pump(int timeout_ms) {
  if (master_ < 0) {
    usleep(static_cast<useconds_t>(timeout_ms) * 1000);  // nothing to read after a hang-up
    return;
  }
  // Waits up to timeout_ms for the first bytes, then takes what follows
  // them closely.
  int wait = timeout_ms;
  for (;;) {
    pollfd watched{master_, POLLIN, 0};
    if (poll(&watched, 1, wait) <= 0) return;
    char buffer[4096];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return;  // EIO once the last slave handle is closed
    // raw_ keeps the bytes as they came, before any Latin-1 conversion.
    raw_.append(buffer, static_cast<std::size_t>(n));
    std::string shown(buffer, static_cast<std::size_t>(n));
    if (latin1_screen_) {
      // A Latin-1 terminal: each byte is its character; libvterm takes them
      // as UTF-8.
      shown.clear();
      for (ssize_t i = 0; i < n; ++i) shown += utf8(static_cast<unsigned char>(buffer[i]));
    }
    vterm_input_write(emulator_->vt, shown.data(), shown.size());
    wait = 10;
  }
}

// Wine's console takes the terminal into raw mode a few milliseconds after
// the program's first output, when the program first waits for a key. Keys
// typed before that would meet the terminal's own line editing (its kill
// key, Enter as a line feed, Ctrl-C as a signal), which a Windows console
// never applies.
void PtySession::type(const std::string& keys) {
  if (behind_wine_) wait_until([&] { return (modes().c_lflag & ICANON) == 0; }, 5000);
  // A terminal may accept only part of a long text, so the rest is offered again; an error ends
  // the typing without a report.
  std::size_t done = 0;
  while (done < keys.size()) {
    ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Pumps between the tests, because a condition on the screen could not change otherwise. A single
// pump may overrun the timeout.
bool PtySession::wait_until(const std::function<bool()>& condition, int timeout_ms) {
  Clock::time_point start = Clock::now();
  while (!condition()) {
    if (elapsed_ms(start) >= timeout_ms) return false;
    pump(50);
  }
  return true;
}

// True means the program has taken the keys, not that it has acted on them. unread stays -1 when
// there is no terminal to ask, which gives false at once.
bool PtySession::wait_for_keys_read(int timeout_ms) {
  Clock::time_point start = Clock::now();
  for (;;) {
    // The bytes still waiting in the terminal's input, as its other side
    // sees them.
    int slave = master_ >= 0 ? open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    int unread = -1;
    if (slave >= 0 && ioctl(slave, FIONREAD, &unread) != 0) unread = -1;
    if (slave >= 0) close(slave);
    if (unread == 0) return true;
    if (unread < 0 || elapsed_ms(start) >= timeout_ms) return false;
    pump(1);  // looked at closely: a read may have to come soon after it
  }
}

bool PtySession::wait_for_text(const std::string& text, int timeout_ms) {
  // Rows are joined by line ends after their trailing blanks are cut, so text that wraps onto a
  // second row is not found as one piece.
  return wait_until([&] { return screen_text().find(text) != std::string::npos; }, timeout_ms);
}

bool PtySession::wait_for_line(int row, const std::string& text, int timeout_ms) {
  // The row must match exactly, and line() cuts trailing blanks, so text must not end in one.
  return wait_until([&] { return line(row) == text; }, timeout_ms);
}

// Keeps reading while it waits, since a program blocked on a full terminal could not end. The
// result is negative if the time runs out; once the end is known, further calls return the stored
// status.
int PtySession::wait_exit(int timeout_ms) {
  Clock::time_point start = Clock::now();
  while (status_ < 0 && elapsed_ms(start) < timeout_ms) {
    pump(50);
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = decode_wait_status(status);
      // Tells death by a signal from a plain exit with the same number: 137 can be either.
      ending_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
  }
  pump(100);  // whatever is still on its way to the screen
  return status_;
}

void PtySession::send_signal(int signal_number) { kill(pid_, signal_number); }

// Collects pending output first, as nothing can be read afterwards. Closing the master hangs up
// the terminal, and the -1 tells pump, modes and wait_for_keys_read that it is gone.
void PtySession::hang_up() {
  pump(50);
  if (master_ >= 0) close(master_);
  master_ = -1;
}

void PtySession::set_modes(const termios& modes) { tcsetattr(master_, TCSANOW, &modes); }

// Writes on the slave side, as another program on the same terminal would: the text arrives as
// output at the next pump, not as typed keys.
void PtySession::write_to_terminal(const std::string& text) {
  int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
  if (slave < 0) throw std::runtime_error("no terminal to write to");
  [[maybe_unused]] ssize_t n = ::write(slave, text.data(), text.size());
  close(slave);
}

void PtySession::use_latin1_screen() { latin1_screen_ = true; }

// An untouched cell holds character 0 and is shown as a blank. Default and direct RGB foregrounds
// both give default_colour(); only indexed ones are translated.
ScreenCell PtySession::cell(int row, int column) const {
  VTermScreenCell found{};
  vterm_screen_get_cell(emulator_->screen, VTermPos{row, column}, &found);
  ScreenCell shown{found.chars[0] == 0 ? " " : utf8(found.chars[0]), default_colour(), found.attrs.blink != 0};
  if (VTERM_COLOR_IS_INDEXED(&found.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&found.fg)) {
    // The terminal's index is ANSI's; the palette's order differs.
    static const int palette_for_ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    // Index 1 becomes 4, 3 becomes 6 and 9 becomes 12; the mask keeps larger indexes inside the
    // table.
    shown.colour = palette_for_ansi[found.fg.indexed.idx & 0x0F];
  }
  return shown;
}

std::string PtySession::line(int row) const {
  std::string text;
  for (int column = 0; column < emulator_->columns; ++column) text += cell(row, column).text;
  // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string PtySession::screen_text() const {
  std::string text;
  for (int row = 0; row < emulator_->rows; ++row) text += line(row) + "\n";
  return text;
}

int PtySession::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(emulator_->vt), &pos);
  return pos.row;
}

int PtySession::cursor_column() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(emulator_->vt), &pos);
  return pos.col;
}

int PtySession::scrolled_lines() const { return emulator_->scrolled; }

// After a hang-up all fields are zero, so each mode flag reads as off.
termios PtySession::modes() const {
  termios now{};
  if (master_ >= 0) tcgetattr(master_, &now);
  return now;
}

// Compares the flags and control characters only; line speeds are left out.
bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Counts the entries in /proc/locks for this file: those waiting, marked "->", when blocked is
// true, otherwise those held. A file that cannot be examined gives -1, distinct from 0 for no
// locks.
int lock_lines_on(const std::string& path, bool blocked) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  // The inode ends the device:inode field, so the colon and the blank keep 4567 from matching
  // 14567 or 45678.
  std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  int found = 0;
  for (std::string line; std::getline(locks, line);) {
    if (line.find(inode) != std::string::npos && (line.find("->") != std::string::npos) == blocked) ++found;
  }
  return found;
}

