#include "services/break_key.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "services/terminal.h"

volatile std::sig_atomic_t break_pending = 0;

namespace {

// Puts the terminal's colours back to its defaults.
constexpr char kResetAttributes[] = "\x1b[0m";

int wake_pipe[2] = {-1, -1};

void on_break(int) {
  int saved_errno = errno;
  break_pending = 1;
  if (wake_pipe[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(wake_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

void reset_attributes() {
  if (!console_is_terminal()) return;
  terminal_write(kResetAttributes, sizeof kResetAttributes - 1);
  attributes_were_reset = 1;
}

void handle(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// SIGTERM, SIGHUP, SIGQUIT: the terminal as it was, then the signal's own
// end, so that the parent sees how the process ended.
void on_ending_signal(int signal_number) {
  leave_raw_mode_now();
  reset_attributes();
  handle(signal_number, SIG_DFL);
  raise(signal_number);
}

void on_continue(int) {
  int saved_errno = errno;
  resume_raw_mode();
  errno = saved_errno;
}

// While stopped, the shell gets its terminal as it left it.
void on_stop(int) {
  int saved_errno = errno;
  suspend_raw_mode();
  reset_attributes();
  handle(SIGTSTP, SIG_DFL);
  sigset_t stop_only;
  sigemptyset(&stop_only);
  sigaddset(&stop_only, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop_only, nullptr);
  raise(SIGTSTP);
  // Runs on from here once continued.
  handle(SIGTSTP, on_stop);
  resume_raw_mode();
  errno = saved_errno;
}

// A signal the tool was started with ignored (nohup, a background job)
// stays ignored.
void handle_unless_ignored(int signal_number, void (*handler)(int)) {
  struct sigaction current {};
  if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
  handle(signal_number, handler);
}

}  // namespace

void arm_break_key() {
  if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_pipe[0] = wake_pipe[1] = -1;
  }
  break_pending = 0;
  handle_unless_ignored(SIGINT, on_break);
  handle_unless_ignored(SIGTERM, on_ending_signal);
  handle_unless_ignored(SIGHUP, on_ending_signal);
  handle_unless_ignored(SIGQUIT, on_ending_signal);
  handle_unless_ignored(SIGTSTP, on_stop);
  handle(SIGCONT, on_continue);
}

int break_wake_fd() { return wake_pipe[0]; }

void clear_break() {
  break_pending = 0;
  char drained[16];
  while (wake_pipe[0] >= 0 && read(wake_pipe[0], drained, sizeof drained) > 0) {
  }
}
