// The programs under test and the processes that run them: as a script or
// cron starts them (no terminal), under strace, as other users, and the
// other programs of a board beside them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/scratch_board.h"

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

// A setting of the environment, or fallback when it is not set or empty.
std::string setting_or(const char* name, const std::string& fallback);

// A command made ready before a fork. The harness has threads, and in the
// child of a process with threads an allocation may wait for ever on a
// lock that another thread held at the fork (the sanitizers' allocator
// does): the child only passes these arrays to the exec.
struct PreparedCommand {
  std::vector<std::string> words;
  std::vector<std::string> environment;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// argv, with this process's environment and the settings ("NAME=value")
// put over it.
PreparedCommand prepare_command(const std::vector<std::string>& argv,
                                const std::vector<std::string>& settings);

// In a child process just made: becomes the command, found along PATH;
// ends with status 127 where it cannot start.
[[noreturn]] void exec_or_die(const PreparedCommand& command);

// fork(), where the child is killed (SIGKILL) when the test process ends
// before it, so that no program under test outlives a test process that
// was killed.
pid_t fork_dying_with_test();

// A wait status as ProcessEnd gives it: the exit status, or 128 plus the
// signal that ended the process.
int decode_wait_status(int status);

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

// An unprivileged user id that exists on this machine (nobody).
bool unprivileged_ids(uid_t& uid, gid_t& gid);

// A shell running script, whose "$@" is command.
std::vector<std::string> in_shell(const std::string& shell, const std::string& script,
                                  const std::vector<std::string>& command);

// The first child process of pid (the tool under strace or a shell), or 0.
pid_t child_of(pid_t pid);
// The parent process of pid (strace, for the tool under it), or 0.
pid_t parent_of(pid_t pid);

// Whether the signal mask of task (a /proc/<pid>/task/<tid> directory)
// holds back every signal: all but SIGKILL and SIGSTOP, which none can
// hold back, and those the C library keeps below SIGRTMIN for its own
// threads.
bool holds_back_every_signal(const std::filesystem::path& task);

// Waits until process pid is stopped (job control); false after timeout_ms.
bool wait_until_stopped(pid_t pid, int timeout_ms = 10000);

// Waits until process pid is inside the system call number call (as
// /proc/<pid>/syscall shows it: one that blocks, or one that strace holds
// up); false after timeout_ms or once the process is gone.
bool wait_until_in_call(pid_t pid, long call, int timeout_ms = 30000);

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
