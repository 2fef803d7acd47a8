// The break key and the other signals that reach a run: the break key only
// raises a flag and wakes a wait for a key; what ends or stops the process
// gives the terminal back first. Each platform has its own implementation.
#pragma once

#include <csignal>

// Set by the break key; acted on at the next key read or end of output.
extern volatile std::sig_atomic_t break_pending;

// Arms the break key and the handlers of the signals that end or stop the
// process; a write into a pipe that nobody reads ends nothing.
void arm_break_key();

// Clears break_pending.
void clear_break();
