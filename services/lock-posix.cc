// The save lock on POSIX systems: an open file description lock on the
// first byte of the lock file. Such a lock belongs to the open file, not to
// the process, and ends when the file is closed or its holder dies;
// network and cluster file systems pass it on to their server, where a
// lock on a directory (flock) stays on the machine that took it.
#include "services/lock.h"
#include "services/lock-posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "services/error_numbers.h"
#include "services/file_status-posix.h"
#include "services/first_byte_lock-posix.h"
#include "services/lock_file_making-posix.h"
#include "services/lock_wait.h"
#include "services/smb_mount-posix.h"

namespace {

// How often the lock file is looked for again while it cannot be opened yet.
constexpr long kPollNs = 10L * 1000 * 1000;
// A lock file that another user's run has just made is theirs alone until
// that run has given it the access of the status file: a refusal counts
// only when it lasts this many polls.
constexpr int kRefusalPolls = 100;
// A file that a lease is held on (on the board's server, one that its NFS
// server has delegated to a client) refuses an opening that does not wait
// while the lease is broken, a round trip or so: this many polls at most.
constexpr int kLeaseBreakPolls = 500;

int lock_file = -1;
// The form of lock request that took the lock (lock_wait.h): asked for the
// other way, it would conflict with itself.
int lock_form = 0;

void pause_a_poll() {
  timespec pause{0, kPollNs};
  nanosleep(&pause, nullptr);  // a signal ends it early, which is as good
}

// The answers of a file system that keeps no locks at all.
bool lock_unsupported(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == ENOTSUP || err == EINVAL; }

// Opens the lock file for writing, which an exclusive lock needs; -1 with
// the reason in failed, 0 to go on without a lock.
int open_lock_file(const std::string& name, const std::string& access_model, bool (*give_up)(),
                   std::uint16_t& failed) {
  failed = 0;
  for (int refusals = 0, reappearances = 0, lease_breaks = 0;;) {
    int fd = open(name.c_str(), kLockFileOpenFlags);
    if (fd >= 0) {
      int err = 0;
      if (!is_regular_file(fd, err)) {
        close(fd);
        failed = error_number::access_denied;
        return -1;
      }
      return fd;
    }
    if (errno == EINTR) continue;
    if (errno == ENOENT) {
      Making making = make_lock_file(name, access_model, fd, failed);
      if (making != Making::appeared_meanwhile) return making == Making::made ? fd : -1;
      // A name missing and then there again at once, as a stale cache of
      // names may answer, is tried again, but not without a pause and a
      // look at the break key.
      if (++reappearances > 1) {
        if (give_up()) return -1;
        // A name that stays both missing and there is no lock file to use.
        if (reappearances > kRefusalPolls) {
          failed = error_number::access_denied;
          return -1;
        }
        pause_a_poll();
      }
      continue;
    }
    if ((errno == EACCES && ++refusals < kRefusalPolls) || (errno == EAGAIN && ++lease_breaks < kLeaseBreakPolls)) {
      if (give_up()) return -1;
      pause_a_poll();
      continue;
    }
    failed = error_number_for(errno, IoDirection::opening);
    return -1;
  }
}

}  // namespace

SaveLockOutcome take_save_lock(const std::string& lock_name, const std::string& access_model,
                               bool (*give_up)()) {
  let_go_of_save_lock();
  SaveLockOutcome outcome;
  int fd = open_lock_file(lock_name, access_model, give_up, outcome.failure);
  if (fd < 0) return outcome;
  // A lock that the client may keep to itself is no save lock: the run
  // saves nothing and tells the operator how to mount the board.
  if (smb_mount_of(fd).leases) {
    close(fd);
    outcome.failure = error_number::general_failure;
    outcome.kept_on_client = true;
    return outcome;
  }
  // A lock that is free is taken at once; one that another node holds is
  // waited for, and granted the instant it is let go.
  int err = 0;
  int form = 0;
  LockWait end = wait_for_lock(fd, give_up, err, form);
  if (end == LockWait::held) {
    lock_file = fd;
    lock_form = form;
  }
  if (end != LockWait::failed && end != LockWait::failed_while_held) return outcome_of_wait(end);
  // Only the first request's answer tells a file system without locks: a
  // refusal of the request that waited for another holder, saved past,
  // would lose that holder's amounts.
  bool no_locks = end == LockWait::failed && lock_unsupported(err);
  outcome.failure = no_locks ? 0 : error_number_for(err, IoDirection::other);
  return outcome;
}

namespace {

// Over SMB a second lock on a range that the same handle holds is refused
// (its byte-range locks are Windows'), so the check is a write of the
// locked byte through the lock's own handle instead: with no lease (a
// mount with nolease) the client sends it to the server, and a server
// that checks each write against the locks (Samba with strict locking)
// refuses it while another handle holds the lock. A session that
// reconnected without this run's lock, which another machine then took,
// is caught here. A lock lost that no one has taken since leaves
// Status.Dat unchanged, or changed by a save that has ended, which the
// look at Status.Dat after this one tells. The lock file's content is
// never read: the byte written is nought, each time.
std::uint16_t confirm_smb_lock() {
  const char nought = 0;
  for (;;) {
    if (pwrite(lock_file, &nought, 1, 0) >= 0) return 0;
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EACCES) return error_number::general_failure;
    return error_number_for(err, IoDirection::other);
  }
}

}  // namespace

// Taking the lock of the same open file again, the way it was taken, is
// granted at once while it holds the lock, and while no one holds it; only
// another holder's lock refuses it.
std::uint16_t confirm_save_lock() {
  if (lock_file < 0) return 0;
  if (smb_mount_of(lock_file).smb) return confirm_smb_lock();
  struct flock first_byte = first_byte_lock();
  for (;;) {
    if (fcntl(lock_file, lock_form, &first_byte) == 0) return 0;
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EACCES) return error_number::general_failure;
    return error_number_for(err, IoDirection::other);
  }
}

bool save_lock_held() { return lock_file >= 0; }

void let_go_of_save_lock() {
  if (lock_file < 0) return;
  // Closing the lock file lets go of the lock.
  close(lock_file);
  lock_file = -1;
}
