// The break key on POSIX systems: the terminal's interrupt key (SIGINT).
// SIGTERM, SIGHUP, SIGQUIT and the other signals that end a process give
// the terminal back and then end the process as the signal would; SIGTSTP
// gives it back while stopped and SIGCONT takes it again. SIGPIPE is
// ignored.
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

// Every signal that ends the process by default and may come from outside
// it: a kill, a timer, a resource limit. The faults of the program itself
// (SIGSEGV and its kind) are left to their default and to the checkers.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP,    SIGQUIT, SIGALRM, SIGUSR1,
                                  SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};

// A signal the tool was started with ignored (nohup, a background job)
// stays ignored. The handler goes in and the old action comes out in one
// call; the signals are held back meanwhile, so that one meant to be
// ignored never reaches the handler, and putting SIG_IGN back drops it.
void handle_unless_ignored(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  struct sigaction old {};
  if (sigaction(signal_number, &action, &old) == 0 && old.sa_handler == SIG_IGN) {
    sigaction(signal_number, &old, nullptr);
  }
}

}  // namespace

void arm_break_key() {
  break_pending = 0;
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  handle_unless_ignored(SIGINT, on_break);
  for (int signal_number : kEndingSignals) handle_unless_ignored(signal_number, on_ending_signal);
  handle_unless_ignored(SIGTSTP, on_stop);
  handle(SIGCONT, on_continue);
  // The screen's writes never end a run: written into a pipe that nobody
  // reads any more, they fail and are dropped, and the save still happens.
  signal(SIGPIPE, SIG_IGN);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void clear_break() { break_pending = 0; }
