// The break key on POSIX systems: the terminal's interrupt key (SIGINT).
// SIGTERM, SIGHUP and SIGQUIT give the terminal back and then end the
// process as the signal would; SIGTSTP gives it back while stopped and
// SIGCONT takes it again. SIGPIPE is ignored.
#include "services/break_key.h"

#include <cerrno>

#include "services/terminal.h"

volatile std::sig_atomic_t break_pending = 0;

namespace {

void on_break(int) {
  int saved_errno = errno;
  break_pending = 1;
  wake_terminal_read();
  errno = saved_errno;
}

// No SA_RESTART: a wait in the kernel (the save's lock) returns EINTR, so
// that the break is seen there too.
void handle(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// The terminal as it was, then the signal's own end, so that the parent
// sees how the process ended.
void on_ending_signal(int signal_number) {
  restore_terminal();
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
  break_pending = 0;
  handle_unless_ignored(SIGINT, on_break);
  handle_unless_ignored(SIGTERM, on_ending_signal);
  handle_unless_ignored(SIGHUP, on_ending_signal);
  handle_unless_ignored(SIGQUIT, on_ending_signal);
  handle_unless_ignored(SIGTSTP, on_stop);
  handle(SIGCONT, on_continue);
  // The screen's writes never end a run: written into a pipe that nobody
  // reads any more, they fail and are dropped, and the save still happens.
  signal(SIGPIPE, SIG_IGN);
}

void clear_break() { break_pending = 0; }
