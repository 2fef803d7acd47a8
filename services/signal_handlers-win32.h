// The break key's event on Windows, for the waits that watch it beside
// other handles.
#pragma once

#include <windows.h>

// Set by Ctrl-C and Ctrl-Break together with break_pending, and cleared only
// with it, so that a wait that looked at break_pending just before it
// begins still sees a break that came since; nullptr before
// arm_break_and_ending_signals.
HANDLE break_key_event();

// What the console's control handler makes of an event: Ctrl-C and
// Ctrl-Break are the break key; a closed console window, a logoff or a
// shutdown ends the process, once the save that holds the board's lock has
// ended if one does (save_holds_the_lock), at once otherwise.
enum class ControlAnswer { break_key, end_after_the_save, end_now };
ControlAnswer answer_to_control(DWORD event, bool save_holds_the_lock);
