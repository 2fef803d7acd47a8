// The handlers of the signals that reach a run: the break key only raises
// a flag and wakes a wait for a key; every signal that ends or stops the
// process gives the terminal back first, and from the save's lock on the
// ending ones wait for the run's end. Each platform has its own
// implementation.
#pragma once

#include <csignal>

// Set by the break key; acted on at the next key read or end of output.
extern volatile std::sig_atomic_t break_pending;

// Arms the break key and the handlers of the ending signals a script or a
// session's end sends (SIGTERM, SIGHUP and their kind); a write into a pipe
// that nobody reads ends nothing.
void arm_break_and_ending_signals();

// Before the terminal is made raw: the handlers of every other signal that
// ends the process, and of the stop and the continue, so that each gives
// the terminal back first. A run without a terminal needs none of them.
void arm_terminal_signals();

// From the moment the save holds the board's lock: the ending signals no
// longer end the run, which goes to its end and ends with 0.
void defer_ending_signals();

// Clears break_pending.
void clear_break();
