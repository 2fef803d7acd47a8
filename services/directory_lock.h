// The current directory as one thing: a lock that serialises the updates of
// several processes, and a flush that makes a rename in it durable.
#pragma once

// Takes an exclusive lock on the current directory, waiting for any other
// holder. Where the file system has no locks the run goes on without one.
void lock_current_directory();

// Flushes the current directory's entries to the device (fsync).
void flush_current_directory();

// Lets go of the lock and the directory.
void unlock_current_directory();
