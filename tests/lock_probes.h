// The requests for the save lock's byte that tests make from outside a
// run: whether it is held or free, who waits for it, and another node's
// save holding it.
#pragma once

#include <string>
#include <vector>

// The request for the save lock's byte, of the type given, as the tools
// build it: first_byte_request(F_WRLCK) to take it or ask about it,
// first_byte_request(F_UNLCK) to let go.
#include "services/first_byte_lock-posix.h"
#include "tests/processes.h"
#include "tests/scratch_board.h"

// The lines of /proc/locks on the file at path: the locks held on it, and
// with blocked true the requests waiting for one ("->"); -1 where there is
// no such file.
int lock_lines_on(const std::string& path, bool blocked);

// The byte ranges ("start end", end "EOF" for a lock to the file's end)
// of the locks held on the file at path, as /proc/locks lists them, with
// its own literals: a request the tools and these probes both build wrong
// would still agree with itself.
std::vector<std::string> held_lock_ranges(const std::string& path);

// Another node's save holding the board's save lock: the lock_holder
// program (see tests/lock_holder.cc).
struct HeldSaveLock : HeldByProgram {
  explicit HeldSaveLock(const ScratchBoard& board) : HeldByProgram(board, "lock_holder") {}
};

// Whether another node's try for the save lock on the lock file at path
// takes it at once (and lets go of it again); false too when the file is
// missing.
bool save_lock_is_free(const std::string& lock_file);

// Whether another open file holds a lock on the first byte of the file at
// path (an open file description lock or a process's), as F_OFD_GETLK
// from here finds it: the board's save lock held.
bool first_byte_locked(const std::string& path);
