// The break key's event on Windows, for the waits that watch it beside
// other handles.
#pragma once

#include <windows.h>

// Set by Ctrl-C and Ctrl-Break together with break_pending, and cleared only
// with it, so that a wait that looked at break_pending just before it
// begins still sees a break that came since; nullptr before
// arm_break_and_ending_signals.
HANDLE break_key_event();
