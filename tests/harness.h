// The end-to-end harness: scratch board directories, the tools run as a
// person or a script meets them, and the screen read back through a real
// terminal emulator (libvterm).
#pragma once

#include <fcntl.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The programs under test (the five tools, console_probe, lock_holder and,
// for Windows, status_holder) by name, in the tool directory: this build's,
// or TALLY_TOOL_DIR when that is set (a cross build's, whose programs then
// start behind TALLY_TOOL_RUNNER, an emulator command with its words
// separated by blanks, and whose names end in TALLY_TOOL_SUFFIX, ".exe"
// for Windows).
std::string tool_path(const std::string& tool);
// The command that starts the program at path, behind the runner if any.
std::vector<std::string> program_command(const std::string& path,
                                         const std::vector<std::string>& args = {});
// The command that starts the named program under test with args.
std::vector<std::string> tool_command(const std::string& tool,
                                      const std::vector<std::string>& args = {});

// Whether the programs under test are a Windows build's (behind wine).
bool windows_programs();
// The end of a line that the programs under test write without a
// terminal: CR LF for Windows programs, a line feed elsewhere.
std::string plain_line_end();

// The first record of a board's Status.Dat: counters at their offsets,
// every other byte a distinct pattern, so that a stray change shows.
std::string status_record_bytes(const std::map<std::size_t, std::int32_t>& counters16 = {},
                                const std::map<std::size_t, std::int32_t>& counters32 = {});
std::int16_t count_at(const std::string& bytes, std::size_t offset);
std::int32_t kbytes_at(const std::string& bytes, std::size_t offset);

// A board's main directory in the temporary folder, removed at the end.
class ScratchBoard {
 public:
  ScratchBoard();
  ~ScratchBoard();
  ScratchBoard(const ScratchBoard&) = delete;
  ScratchBoard& operator=(const ScratchBoard&) = delete;
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  std::vector<std::string> names() const;  // the directory's entries, sorted

 private:
  std::string dir_;
};

// Another program of the board holding what it holds (a program under
// test beside the tools, run with args in the board directory), from the
// start until release(). It signals through the files "held" and
// "release" in the board directory.
class HeldByProgram {
 public:
  HeldByProgram(const ScratchBoard& board, const std::string& program, const std::vector<std::string>& args = {});
  ~HeldByProgram();
  HeldByProgram(const HeldByProgram&) = delete;
  HeldByProgram& operator=(const HeldByProgram&) = delete;
  bool held() const;
  void release();

 private:
  const ScratchBoard& board_;
  std::thread holder_;
};

// Another node's save holding the board's save lock: the lock_holder
// program (see tests/lock_holder.cc).
// The request for the save lock's byte (the first of the lock file) of
// the type given: F_WRLCK to take it or ask about it, F_UNLCK to let go.
struct flock first_byte_request(short type);

// The lines of /proc/locks on the file at path: the locks held on it, and
// with blocked true the requests waiting for one ("->"); -1 where there is
// no such file.
int lock_lines_on(const std::string& path, bool blocked);

struct HeldSaveLock : HeldByProgram {
  explicit HeldSaveLock(const ScratchBoard& board) : HeldByProgram(board, "lock_holder") {}
};

// Whether another node's try for the save lock on the lock file at path
// takes it at once (and lets go of it again); false too when the file is
// missing.
bool save_lock_is_free(const std::string& lock_file);

// Waits that long.
void pause_ms(int ms);

// Waits until condition holds, looking every few milliseconds; false after
// timeout_ms.
bool wait_for(const std::function<bool()>& condition, int timeout_ms = 30000);

// Waits until process pid is inside the system call number call (as
// /proc/<pid>/syscall shows it: one that blocks, or one that strace holds
// up); false after timeout_ms or once the process is gone.
bool wait_until_in_call(pid_t pid, long call, int timeout_ms = 30000);

// Whether another open file holds a lock on the first byte of the file at
// path (an open file description lock or a process's), as F_OFD_GETLK
// from here finds it: the board's save lock held.
bool first_byte_locked(const std::string& path);

// How a process ended: its exit status, or 128 plus the signal that ended it.
struct ProcessEnd {
  int status;
  std::string output;  // what it wrote to standard output and error
};

// Runs a command in dir without a controlling terminal, standard input from
// input (or /dev/null when empty), as a script or cron would.
// With kill_after_us 0 or more, the process is killed (SIGKILL) that long
// after its start.
ProcessEnd run_plain(const std::string& dir, const std::vector<std::string>& argv,
                     const std::string& input = "", int kill_after_us = -1);

// Runs a command in dir without a controlling terminal, standard output a
// pipe that nobody reads any more (a log reader that has quit), with the
// signals' default actions as a shell gives them. Returns the exit status,
// or 128 plus the signal that ended it.
int run_into_closed_pipe(const std::string& dir, const std::vector<std::string>& argv);

// argv run under strace with these options (fault injection), its trace
// written to trace_log. Only for programs of this build: behind an emulator
// strace would see the emulator's calls, not the program's (it throws).
std::vector<std::string> under_strace(const std::vector<std::string>& options,
                                      const std::vector<std::string>& argv,
                                      const std::string& trace_log = "/dev/null");

// argv run as the unprivileged user, for refusals that root would ignore.
std::vector<std::string> as_unprivileged_user(const std::vector<std::string>& argv);

// argv run as the user uid with primary group gid and the supplementary
// groups given, for boards shared among several users.
std::vector<std::string> as_user(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                                 const std::vector<std::string>& argv);

// The first child process of pid (the tool under strace or a shell), or 0.
pid_t child_of(pid_t pid);
// The parent process of pid (strace, for the tool under it), or 0.
pid_t parent_of(pid_t pid);

// Waits until process pid is stopped (job control); false after timeout_ms.
bool wait_until_stopped(pid_t pid, int timeout_ms = 10000);

// A shell running script, whose "$@" is command.
std::vector<std::string> in_shell(const std::string& shell, const std::string& script,
                                  const std::vector<std::string>& command);

// An unprivileged user id that exists on this machine (nobody).
bool unprivileged_ids(uid_t& uid, gid_t& gid);

// The palette number a screen cell shows (0 to 15), or -1 for the
// terminal's default colour (see default_colour in harness.cc).
struct ScreenCell {
  std::string text;  // the character, UTF-8; a blank for an empty cell
  int colour;
  bool blink;
};

// A tool run on a pseudo-terminal whose screen is kept by libvterm.
class PtySession {
 public:
  PtySession(const std::string& dir, const std::vector<std::string>& argv, int columns = 80,
             int lines = 25, const std::vector<std::string>& environment = {});
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Types keys; behind wine, once wine's console has taken the terminal
  // into raw mode (see harness.cc).
  void type(const std::string& keys);
  // Waits until the process (or, behind wine, its console) has read every
  // key typed so far, so that the next keys come in a read of their own;
  // false after timeout_ms.
  bool wait_for_keys_read(int timeout_ms = 30000);
  // Waits until the screen shows text somewhere; false after timeout_ms.
  bool wait_for_text(const std::string& text, int timeout_ms = 30000);
  // Waits until condition holds, reading the screen meanwhile.
  bool wait_until(const std::function<bool()>& condition, int timeout_ms = 30000);
  // Waits until the screen's line row reads text (trailing blanks dropped).
  bool wait_for_line(int row, const std::string& text, int timeout_ms = 30000);
  // Waits for the end of the process and of its output; returns how it ended.
  int wait_exit(int timeout_ms = 60000);
  void send_signal(int signal_number);
  pid_t pid() const { return pid_; }
  // The signal that ended the process, 0 when it exited (after wait_exit).
  int ending_signal() const { return ending_signal_; }

  // The terminal goes away while the process runs, as when a window is
  // closed or a connection drops: the master side is closed.
  void hang_up();
  // Sets the terminal's modes, as a shell does when it takes the terminal
  // back from a stopped job.
  void set_modes(const termios& modes);
  // Writes text to the terminal as another program of the session does (a
  // shell's job lines); it shows on the screen like the process's output.
  void write_to_terminal(const std::string& text);
  // The screen as a terminal in Latin-1 shows it, one byte a character;
  // before anything is read.
  void use_latin1_screen();

  std::string line(int row) const;
  std::string screen_text() const;  // every line, each followed by "\n"
  ScreenCell cell(int row, int column) const;
  int cursor_row() const;
  int cursor_column() const;
  int scrolled_lines() const;
  const std::string& raw_output() const { return raw_; }
  // The terminal's modes as the master side sees them, and as they were
  // when the session began.
  termios modes() const;
  const termios& modes_at_start() const { return start_modes_; }
  // Reads what the process wrote for up to timeout_ms.
  void pump(int timeout_ms);

  struct Emulator;

 private:
  std::unique_ptr<Emulator> emulator_;
  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  int ending_signal_ = 0;
  std::string raw_;
  termios start_modes_{};
  bool behind_wine_ = false;
  bool latin1_screen_ = false;
};

// Whether two sets of terminal modes agree in every flag and special key.
bool same_modes(const termios& a, const termios& b);
