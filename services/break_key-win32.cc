// The break key on Windows: Ctrl-C and Ctrl-Break, as the console's control
// handler sees them on a thread of its own. A closed console window, a
// logoff or a shutdown gives the console its modes back, then lets the
// system end the process.
#include "services/break_key.h"

#include <windows.h>

#include "services/terminal.h"

volatile std::sig_atomic_t break_pending = 0;

namespace {

BOOL WINAPI on_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      break_pending = 1;
      wake_terminal_read();
      return TRUE;
    default:
      restore_terminal();
      return FALSE;  // the system's own handler ends the process
  }
}

}  // namespace

// A process started with Ctrl-C ignored (in a process group of its own)
// keeps it so: the system then passes the handler only Ctrl-Break.
void arm_break_key() {
  break_pending = 0;
  SetConsoleCtrlHandler(on_control, TRUE);
}

void clear_break() { break_pending = 0; }
