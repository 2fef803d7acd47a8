// The break key on Windows: Ctrl-C and Ctrl-Break, as the console's control
// handler sees them on a thread of its own. A closed console window, a
// logoff or a shutdown gives the console its modes back, then lets the
// system end the process; once the save holds the board's lock, the
// handler holds the system off until the run has ended by itself.
#include "services/signal_handlers.h"
#include "services/signal_handlers-win32.h"

#include <windows.h>

#include "services/terminal.h"

volatile std::sig_atomic_t break_pending = 0;

namespace {

volatile std::sig_atomic_t endings_deferred = 0;
HANDLE break_event = nullptr;  // manual reset: set until clear_break

BOOL WINAPI on_control(DWORD event) {
  if (answer_to_control(event, endings_deferred) == ControlAnswer::break_key) {
    break_pending = 1;
    if (break_event != nullptr) SetEvent(break_event);
    wake_terminal_read();
    return TRUE;
  }
  // The process ends when its main thread exits, which the save is on its
  // way to; the system waits for the handler that long.
  while (answer_to_control(event, endings_deferred) == ControlAnswer::end_after_the_save) Sleep(50);
  restore_terminal();
  return FALSE;  // the system's own handler ends the process
}

}  // namespace

ControlAnswer answer_to_control(DWORD event, bool save_holds_the_lock) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return ControlAnswer::break_key;
  return save_holds_the_lock ? ControlAnswer::end_after_the_save : ControlAnswer::end_now;
}

// A process started with Ctrl-C ignored (in a process group of its own)
// keeps it so: the system then passes the handler only Ctrl-Break.
void arm_break_and_ending_signals() {
  break_pending = 0;
  if (break_event == nullptr) break_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_control, TRUE);
}

// The console's events reach one handler, armed with the break key.
void arm_terminal_signals() {}

void defer_ending_signals() { endings_deferred = 1; }

void clear_break() {
  if (break_event != nullptr) ResetEvent(break_event);
  break_pending = 0;
}

HANDLE break_key_event() { return break_event; }
