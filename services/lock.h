// The save lock of the board directory: one node's save at a time, so that
// each run's amounts go onto the counters as the last run left them. Each
// platform has its own implementation.
#pragma once

#include <cstdint>

// Takes the exclusive save lock of the board directory (the current one),
// waiting for any other holder. When give_up says so, before the wait or
// when the wait is interrupted, returns 0 without the lock. Where the file
// system has no locks, or the user may not read the directory, the run
// goes on without one.
std::uint16_t lock_board_directory(bool (*give_up)());

// Lets go of the lock.
void unlock_board_directory();
