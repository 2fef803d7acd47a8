// What the POSIX wait for the save lock offers the handlers of the ending
// signals.
#pragma once

// Where the run ends by a signal while a child it made is still in its lock
// request: every file but the lock file is closed, so that a child stuck in
// a request its file system never answers holds no output, pipe or
// terminal that a batch file waits on. Safe in a signal handler.
void leave_a_waiting_child_only_the_lock_file();
