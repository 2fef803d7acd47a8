// The wait for the save lock while another node holds it: a blocking lock
// request, which the kernel or the file system's lock server queues and
// grants the instant the holder lets go, in the order it keeps for them.
// The break key ends the wait at once, and a holder that never lets go
// (a node stopped on another machine whose server keeps its connection)
// ends it after the longest wait. Each platform has its own implementation.
#pragma once

#include <cstdint>

#include "services/file_system.h"
#include "services/lock.h"

// The longest wait for another node's save, in seconds, unless the
// operator's VELL_LOCK_WAIT asks for a shorter one.
constexpr int kLongestLockWaitSeconds = 60;

// The longest wait in milliseconds: VELL_LOCK_WAIT, a whole number of
// seconds from 1 to kLongestLockWaitSeconds, else kLongestLockWaitSeconds.
long lock_wait_limit_ms();

// How a wait for the lock ended. failed_while_held: the request that
// waited for another holder failed; whatever its answer, the lock is
// another's, and the file system one that keeps locks.
enum class LockWait { held, given_up, timed_out, failed, failed_while_held };

// What the run makes of a wait that did not fail: the lock taken when it is
// held, no failure when the wait was given up, 5 after the longest wait,
// which is told apart from a refusal of the lock file (at the first look
// for Status.Dat that counts as a board without one).
SaveLockOutcome outcome_of_wait(LockWait end);

// Takes the exclusive lock on the first byte of the open lock file: at
// once when it is free, else when the holder lets go of it. held: the lock
// is held through lock_file. given_up: give_up said so
// (looked at before the wait and whenever a signal or the break key comes
// during it); timed_out: after lock_wait_limit_ms(); failed: the lock
// request failed, with the platform's code in code; failed_while_held:
// likewise, the request that waited for another holder. At every end but held
// the lock file is let go of, so that no lock stays behind: closed at
// once, or, for a request still under way in the system, the moment that
// request ends; where the request was made by a child (Linux), with the
// run's end or the child's, whichever comes last, and the run's end waits
// for neither that request nor a close of the lock file.
// form: the form of lock request that took the lock, where the platform
// has forms that conflict with each other even within one run (POSIX: the
// open file's own lock, or the process's where the file system refuses
// that); the lock is asked for again only that way. 0 where there is one
// form.
LockWait wait_for_lock(FileHandle lock_file, bool (*give_up)(), int& code, int& form);
