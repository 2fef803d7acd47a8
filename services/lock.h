// The save lock of the board: one node's save at a time, so that each run's
// amounts go onto the counters as the last run left them. It is a lock on
// the first byte of a lock file in the board directory, which the file
// systems that share a board among machines (NFS, SMB, cluster file
// systems) pass on to their server, so that nodes on every machine exclude
// each other. Each platform has its own implementation.
#pragma once

#include <cstdint>
#include <string>

// What came of a try for the save lock.
struct SaveLockOutcome {
  bool taken = false;           // held, until let_go_of_save_lock
  std::uint16_t failure = 0;    // the system's error number, 0 when none
  bool wait_timed_out = false;  // the failure is the longest wait's 5
  bool kept_on_client = false;  // the failure is the mount's: its client may keep the lock to itself
};

// Takes the exclusive save lock on the file lock_name in the board
// directory (the current one), waiting for any other holder; the lock file
// is made when missing, with the access that the file access_model has,
// and is never renamed or removed. When give_up says so, before or during
// the wait, comes back without the lock and without a failure. Where the
// file system has no locks at all, the run goes on without one (no lock,
// no failure); any other failure is returned.
SaveLockOutcome take_save_lock(const std::string& lock_name, const std::string& access_model,
                               bool (*give_up)());

// Makes sure, just before the save's rename, that the lock is still this
// run's. A server may drop the lock of a machine it has lost touch with,
// or of a node that was suspended or stopped for long, and let another
// node save. 0 while no one else holds it (taken again at once if it had
// been let go meanwhile: whether another node saved then, the status
// file's identity tells), and where the run goes on without a lock;
// 162 when another holds it, or the failure of the call that asks.
std::uint16_t confirm_save_lock();

// Lets go of the lock.
void let_go_of_save_lock();
