// The break key and the other signals that reach a run: the interrupt key
// only raises a flag; the signals that end or stop the process give the
// terminal back first.
#pragma once

#include <csignal>

// Set by the break key; acted on at the next key read or end of output.
extern volatile std::sig_atomic_t break_pending;

// Installs the handlers: the interrupt key, SIGTERM, SIGHUP, SIGQUIT, and
// stop and continue.
void arm_break_key();

// A handle that becomes readable when the break key is hit, so that a wait
// for a key ends at once, even for a break that lands just before the wait.
int break_wake_fd();

// Clears break_pending and drains the wake handle.
void clear_break();
