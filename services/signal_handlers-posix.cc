// The break key on POSIX systems: the terminal's interrupt key (SIGINT).
// SIGTERM and SIGHUP, and while the terminal is raw every other signal
// that ends a process, give the terminal back and then end the process as
// the signal would; once the save holds the board's lock they wait instead
// for the save's end. While the terminal is raw, SIGTSTP gives it back
// while stopped and SIGCONT takes it again. SIGPIPE is ignored.
#include "services/signal_handlers.h"

#include <pthread.h>

#include <cerrno>

#include "services/lock_wait-posix.h"
#include "services/signals_held_back-posix.h"
#include "services/terminal.h"

volatile std::sig_atomic_t break_pending = 0;

namespace {

// Set once the save holds the board's lock: from then on the run goes to
// its end and ends with 0, so that an end by a signal means nothing saved.
volatile std::sig_atomic_t endings_deferred = 0;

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
// sees how the process ended. An abort is the program's own end and is
// never put off.
void on_ending_signal(int signal_number) {
  if (endings_deferred && signal_number != SIGABRT) return;
  restore_terminal();
  leave_a_waiting_child_only_the_lock_file();
  handle(signal_number, SIG_DFL);
  // Ends the process here: returned to a wait that holds the signals back,
  // it would go on with the files just closed.
  sigset_t this_one;
  sigemptyset(&this_one);
  sigaddset(&this_one, signal_number);
  raise(signal_number);
  pthread_sigmask(SIG_UNBLOCK, &this_one, nullptr);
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

// The ending signals that a person, a script or a session's end sends to
// a run, with or without a terminal.
constexpr int kRunEndingSignals[] = {SIGTERM, SIGHUP};

// Every other signal that ends the process by default and may come from
// outside it: a kill, a timer, a resource limit, a power failure, an
// abort. The faults of the program itself (SIGSEGV and its kind) are left
// to their default and to the checkers.
constexpr int kTerminalEndingSignals[] = {
    SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGABRT,
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
};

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

void arm_break_and_ending_signals() {
  break_pending = 0;
  SignalsHeldBack held;  // while the handlers go in
  handle_unless_ignored(SIGINT, on_break);
  for (int signal_number : kRunEndingSignals) handle_unless_ignored(signal_number, on_ending_signal);
  // The screen's writes never end a run: written into a pipe that nobody
  // reads any more, they fail and are dropped, and the save still happens.
  signal(SIGPIPE, SIG_IGN);
}

void arm_terminal_signals() {
  SignalsHeldBack held;  // while the handlers go in
  for (int signal_number : kTerminalEndingSignals) handle_unless_ignored(signal_number, on_ending_signal);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    handle_unless_ignored(signal_number, on_ending_signal);
  }
  handle_unless_ignored(SIGTSTP, on_stop);
  handle(SIGCONT, on_continue);
}

// The handlers put off what they catch; the signals that have none (a run
// without a terminal has handlers for SIGTERM and SIGHUP alone) are held
// back, in one call, so that none of them ends a save that is under way.
// What is held back is dropped when the run ends. An abort is the
// program's own end, and stays as it is.
void defer_ending_signals() {
  endings_deferred = 1;
  sigset_t held;
  sigemptyset(&held);
  for (int signal_number : kRunEndingSignals) sigaddset(&held, signal_number);
  for (int signal_number : kTerminalEndingSignals) {
    if (signal_number != SIGABRT) sigaddset(&held, signal_number);
  }
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&held, signal_number);
  sigprocmask(SIG_BLOCK, &held, nullptr);
}

void clear_break() { break_pending = 0; }
