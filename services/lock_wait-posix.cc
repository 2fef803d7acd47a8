// The wait for the save lock on POSIX systems: a blocking request for the
// open file description lock (F_OFD_SETLKW). A signal that lands just
// before a blocking call is lost to it, so the request is made apart from
// the run's thread, which looks at the break with the signals held back
// and then waits, in pselect, which lets them in within the same call, for
// either the request's end or a signal: a break at any instant after that
// look still ends the wait at once.
//
// On Linux the request is made by a child process: the same program,
// cloned, sharing the run's table of open files. Its lock is the open
// file's, so the run holds it the instant it is granted, and the child
// ends at once, its end telling the run (through a process file
// descriptor) how the request went. A request that a network file system
// never answers keeps the one who made it inside the kernel, unkillable:
// a thread of the run would keep the run from ever ending, a child keeps
// only itself. A run that stops waiting kills its child and waits for
// nothing more: neither for the child's end nor for a close, since a
// FUSE file system asks its server at each close of the lock file (a
// flush), which a server that is not there never answers. As long as the
// child lives the table of open files is its too, so the run's own end
// closes nothing of it; the run closes every other file before it ends,
// so that only the lock file stays with the child. The child dies with the
// run (its parent-death signal), and the lock file, and with it a lock
// granted late, goes when the last of the two has ended.
//
// Over SMB the request is the try, made again after each pause until it
// is granted: a blocking one the server queues, and grants some late,
// past the longest wait. Every wait keeps the waits' order (wait_order.h).
//
// Elsewhere, and where the process's own lock serves in place of the open
// file's (a child's would be its own) or the system refuses such a child,
// the request waits in a thread of its own, which every signal passes by
// and which lives on only until its request ends; a run that ends before
// it ends it with the process, and the kernel drops the request, or a
// lock granted meanwhile, with the file.
#include "services/lock_wait.h"
#include "services/lock_wait-posix.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>

#include "services/first_byte_lock-posix.h"
#include "services/signals_held_back-posix.h"
#include "services/smb_mount-posix.h"
#include "services/wait_order.h"

#ifdef __linux__
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#endif

namespace {

#ifdef F_OFD_SETLK
constexpr int kTryCommand = F_OFD_SETLK;
constexpr int kWaitCommand = F_OFD_SETLKW;
#else
constexpr int kTryCommand = F_SETLK;
constexpr int kWaitCommand = F_SETLKW;
#endif

// The pause before the blocking request is asked again where the file
// system answered it at once with the lock still held, and before another
// look for an earlier waiter.
constexpr long kRetryPauseNs = 10L * 1000 * 1000;

void pause_before_asking_again() {
  timespec pause{0, kRetryPauseNs};
  nanosleep(&pause, nullptr);
}

bool queues_the_waiter(int command) { return command == kWaitCommand || command == F_SETLKW; }

// The try and the look of the same kind of lock as command: the open
// file's, or the process's.
int try_of_kind(int command) { return command == F_SETLK || command == F_SETLKW ? F_SETLK : kTryCommand; }
int look_of_kind(int command) {
#ifdef F_OFD_GETLK
  if (command != F_SETLK && command != F_SETLKW) return F_OFD_GETLK;
#endif
  return F_GETLK;
}

struct flock range_request(short type, std::int64_t start, std::int64_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(start);
  range.l_len = static_cast<off_t>(length);
  return range;
}

int request_again_after_signals(int lock_file, int command, struct flock& request) {
  int answer;
  while ((answer = fcntl(lock_file, command, &request)) != 0 && errno == EINTR) {
  }
  return answer;
}

std::int64_t wall_clock_second() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

// In 64 bits: a 32-bit long (armhf) holds the milliseconds of less than
// 25 days since the machine started.
std::int64_t monotonic_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000L;
}

// Takes a free place in the row of second (wait_order.h): its byte, or -1
// where every place of the row is taken or the request fails, and the wait
// keeps no order.
std::int64_t take_place(int lock_file, int command, std::int64_t second) {
  for (int place = 0; place < kPlacesInARow; ++place) {
    struct flock request = range_request(F_WRLCK, place_in_row(second, place), 1);
    if (request_again_after_signals(lock_file, try_of_kind(command), request) == 0) return request.l_start;
    if (errno != EAGAIN && errno != EACCES) return -1;
  }
  return -1;
}

void leave_place(int lock_file, int command, std::int64_t& place) {
  if (place < 0) return;
  struct flock request = range_request(F_UNLCK, place, 1);
  request_again_after_signals(lock_file, try_of_kind(command), request);
  place = -1;
}

// Whether another waiter holds a place in the seconds before second (one
// of this open file is no other's). A look that fails finds no one: the
// order is the waits' fairness, not the save's soundness.
// The look asks about a shared lock, which only a place conflicts with:
// over SMB the client makes it a lock taken and let go at once, and other
// nodes' looks, made that way at the same moment, are not places.
bool place_taken_in(int lock_file, int command, const ByteRange& rows) {
  struct flock request = range_request(F_RDLCK, rows.start, rows.length);
  return request_again_after_signals(lock_file, look_of_kind(command), request) == 0 && request.l_type != F_UNLCK;
}

bool earlier_waiter(int lock_file, int command, std::int64_t second) {
  // Mostly no one waits from a place: one look.
  if (!place_taken_in(lock_file, command, kWholeRing)) return false;
  ByteRange rows[2];
  int count = rows_before(second, rows);
  for (int row = 0; row < count; ++row) {
    if (place_taken_in(lock_file, command, rows[row])) return true;
  }
  return false;
}

// Whether a waiter about to be queued looks for earlier ones first: not
// where a server far off queues every waiter (NFS, CephFS, FUSE), where
// no node asks from a place and the look would be one more round trip.
// Set before each wait, for its child or thread.
bool queued_waits_look_first = true;

// The request for the save lock, in the waits' order (wait_order.h), made
// again after a pause where the file system answers it as it would a try,
// with the lock still held (EAGAIN, or EACCES, which POSIX allows for a
// try): such a file system queues no waiter, and the waiter asks again and
// again, from a place of its own. Asked again only while keep_asking says
// so; earlier waiters go first for order_kept ms of the wait. 0 once the
// lock is held, else the failure's errno.
int request_until_granted(int lock_file, int command, long order_kept, bool (*keep_asking)(void*), void* asker) {
  std::int64_t began = wall_clock_second();
  std::int64_t order_ends = monotonic_ms() + order_kept;
  bool queued = queues_the_waiter(command);
  std::int64_t place = queued ? -1 : take_place(lock_file, command, began);
  // A waiter about to be queued looks first; one that asks, once it has
  // the lock, and from then on before it asks.
  bool behind = queued && queued_waits_look_first;
  struct flock first_byte = first_byte_lock();
  for (;;) {
    bool in_order = monotonic_ms() < order_ends;
    // A waiter about to be queued holds no place, and lets those that
    // took theirs in its own second go first as well.
    if (behind && in_order && earlier_waiter(lock_file, command, queued ? began + 1 : began)) {
      if (!keep_asking(asker)) {
        leave_place(lock_file, command, place);
        return EAGAIN;
      }
      pause_before_asking_again();
      continue;
    }
    behind = false;
    if (fcntl(lock_file, command, &first_byte) == 0) {
      if (!queued && in_order && earlier_waiter(lock_file, command, began)) {
        // Granted to this one between the saves of an earlier waiter's
        // asks: that one's to take.
        struct flock let_go = first_byte_request(F_UNLCK);
        request_again_after_signals(lock_file, try_of_kind(command), let_go);
        behind = true;
        pause_before_asking_again();
        continue;
      }
      leave_place(lock_file, command, place);
      return 0;
    }
    int err = errno;
    if (err == EINTR) continue;
    if ((err != EAGAIN && err != EACCES) || !keep_asking(asker)) {
      leave_place(lock_file, command, place);
      return err;
    }
    if (queued) {
      queued = false;
      place = take_place(lock_file, command, began);
    }
    pause_before_asking_again();
  }
}

long ms_between(const timespec& from, const timespec& to) {
  return (to.tv_sec - from.tv_sec) * 1000L + (to.tv_nsec - from.tv_nsec) / 1000000L;
}

// The run's side of every wait, with every signal held back (run_mask is
// the run's own set): until ended is readable (LockWait::held, whatever
// the request's answer), give_up says so, or the longest wait is over.
LockWait wait_for_request_end(int ended, bool (*give_up)(), const sigset_t& run_mask) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  long limit_ms = lock_wait_limit_ms();
  for (;;) {
    // With every signal held back since this look, one that comes now waits
    // for pselect, which lets it in and returns.
    if (give_up()) return LockWait::given_up;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long left_ms = limit_ms - ms_between(start, now);
    if (left_ms <= 0) return LockWait::timed_out;
    timespec left{left_ms / 1000, (left_ms % 1000) * 1000000L};
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(ended, &readable);
    if (pselect(ended + 1, &readable, nullptr, nullptr, &left, &run_mask) > 0) return LockWait::held;
  }
}

// The thread way.
// Who owns the request now: its thread until it ends, or, once the run's
// thread has stopped waiting for it, whichever of the two comes last, which
// closes the lock file and frees the request.
enum RequestState : int { under_way, ended, abandoned };

struct LockRequest {
  int lock_file;
  int command;      // the blocking form of the lock that the file takes
  int ended_write;  // the thread's own end of the pipe: closed when the request ends
  long order_kept;  // how long earlier waiters go first (wait_order.h)
  int error = 0;    // errno of a failed request, 0 when the lock is held
  std::atomic<int> state{under_way};
};

bool still_awaited(void* argument) { return static_cast<LockRequest*>(argument)->state.load() != abandoned; }

void* request_lock(void* argument) {
  auto* request = static_cast<LockRequest*>(argument);
  request->error =
      request_until_granted(request->lock_file, request->command, request->order_kept, still_awaited, request);
  int ended_write = request->ended_write;
  if (request->state.exchange(ended) == abandoned) {
    close(request->lock_file);  // and with it the lock, if it was granted
    delete request;
  }
  close(ended_write);  // wakes the run's thread
  return nullptr;
}

// Starts the request's thread, which starts with every signal held back,
// as the run's thread has them at that moment.
bool start_request(LockRequest* request) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int started = pthread_create(&thread, &attributes, request_lock, request);
  pthread_attr_destroy(&attributes);
  errno = started;
  return started == 0;
}

// The wait in a thread while another node holds the lock, with the
// blocking form of the command that found it held.
LockWait wait_in_thread(int fd, int command, bool (*give_up)(), int& code) {
  int ended_pipe[2];
  if (pipe2(ended_pipe, O_CLOEXEC) != 0) {
    code = errno;
    close(fd);
    return LockWait::failed;
  }
  auto* request = new LockRequest{fd, command, ended_pipe[1], order_kept_ms(lock_wait_limit_ms())};
  LockWait end;
  {
    SignalsHeldBack held;
    if (!start_request(request)) {
      code = errno;
      close(ended_pipe[0]);
      close(ended_pipe[1]);
      close(fd);
      delete request;
      return LockWait::failed;
    }
    end = wait_for_request_end(ended_pipe[0], give_up, held.run_mask);
  }
  close(ended_pipe[0]);
  if (end == LockWait::held) {
    // The pipe's end comes after the request's: the thread is done with it.
    request->state.load();
    code = request->error;
    delete request;
    if (code == 0) return LockWait::held;
    close(fd);
    return LockWait::failed;
  }
  if (request->state.exchange(abandoned) == ended) {
    close(fd);  // a lock granted just now goes with it
    delete request;
  }
  return end;
}

#if defined(__linux__) && defined(F_OFD_SETLK) && defined(SYS_pidfd_open)
// The child way.
#ifndef CLONE_PIDFD
constexpr unsigned long CLONE_PIDFD = 0x00001000;
#endif

// The child of the last wait while it may be in its request, and the lock
// file it shares with the run; read by the handlers of ending signals too.
volatile std::sig_atomic_t child_left_behind = 0;
volatile std::sig_atomic_t lock_file_left_behind = -1;

bool always(void*) { return true; }

// The child's whole life: only calls that are safe in a child of a process
// that may have other threads. Every signal is held back (they were at the
// clone) but the kill that the run sends it; it dies with the run as well.
// Ends with 0 once the lock is held, else with the failure's errno.
[[noreturn]] void request_in_child(int lock_file, int command, long order_kept, pid_t run) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != run) _exit(ESRCH);  // the run ended before that took hold
  int err = request_until_granted(lock_file, command, order_kept, always, nullptr);
  _exit(err >= 0 && err < 256 ? err : EIO);
}

// Whether the kernel gives process file descriptors (pidfd_open from
// Linux 5.3, CLONE_PIDFD from 5.2): an older one takes the clone's flag
// for nothing, and gives none.
bool process_descriptors_given() {
  static int given = -1;
  if (given < 0) {
    int probe = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    given = probe >= 0 ? 1 : 0;
    if (probe >= 0) close(probe);
  }
  return given == 1;
}

// A child sharing the run's table of open files, the same program going
// on from here; its process file descriptor in ended (the clone's third
// argument on x86-64 and ARM alike). No signal at its end: the process
// file descriptor tells of it, and a SIGCHLD that the run was started
// ignoring cannot take its status away. -1 where the system makes no such
// child (an emulator that refuses it).
pid_t clone_sharing_open_files(int& ended) {
  ended = -1;
  return static_cast<pid_t>(syscall(SYS_clone, CLONE_FILES | CLONE_PIDFD, nullptr, &ended, nullptr, nullptr));
}

void close_descriptors(unsigned int from, unsigned int to) {
  if (from > to) return;
#ifdef SYS_close_range
  if (syscall(SYS_close_range, from, to, 0) == 0) return;
#endif
  rlimit most{};
  rlim_t limit = getrlimit(RLIMIT_NOFILE, &most) == 0 ? most.rlim_cur : 1024;
  for (rlim_t fd = from; fd <= to && fd < limit && fd < 65536; ++fd) close(static_cast<int>(fd));
}

// At the run's end, while a child left behind is still in its request:
// every file but the lock file is closed, so that the child, which keeps
// the table of open files, holds no output, pipe or terminal that others
// wait on. Closing the lock file could wait on its file system for ever.
void leave_the_child_only_the_lock_file() {
  if (child_left_behind <= 0 || waitpid(child_left_behind, nullptr, WNOHANG | __WALL) != 0) return;
  auto kept = static_cast<unsigned int>(lock_file_left_behind);
  if (kept > 0) close_descriptors(0, kept - 1);
  close_descriptors(kept + 1, ~0U);
}

void leave_behind(pid_t child, int lock_file) {
  static bool registered = false;
  if (!registered) registered = std::atexit(leave_the_child_only_the_lock_file) == 0;
  child_left_behind = child;
  lock_file_left_behind = lock_file;
}

// The wait in a child, for the open file's lock; false in made where no
// such child could be made, and nothing was done.
LockWait wait_in_child(int fd, int command, bool (*give_up)(), int& code, bool& made) {
  LockWait end;
  pid_t child;
  int ended;
  {
    SignalsHeldBack held;
    pid_t run = getpid();
    long order_kept = order_kept_ms(lock_wait_limit_ms());
    child = clone_sharing_open_files(ended);
    if (child == 0) request_in_child(fd, command, order_kept, run);
    made = child > 0 && ended >= 0;
    // From here until it is known to have ended, the run's end, however it
    // comes, leaves it the lock file alone.
    if (child > 0) leave_behind(child, fd);
    // A child whose end nothing would tell: left behind at once. A lock it
    // takes meanwhile is the open file's, the run's own as well.
    if (child > 0 && ended < 0) kill(child, SIGKILL);
    if (!made) return LockWait::failed;
    end = wait_for_request_end(ended, give_up, held.run_mask);
  }
  close(ended);
  if (end != LockWait::held) {
    // Its answer, if it ever comes, is for no one: a lock granted late
    // goes when the child and the run have both ended.
    kill(child, SIGKILL);
    leave_behind(child, fd);
    return end;
  }
  // It has ended: its status is there at once.
  int status = 0;
  while (waitpid(child, &status, __WALL) < 0 && errno == EINTR) {
  }
  child_left_behind = 0;
  code = WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
  if (code == 0) return LockWait::held;
  close(fd);
  return LockWait::failed;
}
#endif

// The wait while another node holds the lock, with the blocking form of
// the command that found it held, or with that command itself, asked
// again after each pause.
LockWait wait_for_held_lock(int fd, int command, bool (*give_up)(), int& code) {
#if defined(__linux__) && defined(F_OFD_SETLK) && defined(SYS_pidfd_open)
  if ((command == F_OFD_SETLKW || command == F_OFD_SETLK) && process_descriptors_given()) {
    bool made = false;
    LockWait end = wait_in_child(fd, command, give_up, code, made);
    if (made) return end;
  }
#endif
  return wait_in_thread(fd, command, give_up, code);
}

// A lock free at the first try may be free only for the moment between
// a save and the next ask of a node that waits from a place: the next
// run of the node that saved would take it before them again and again.
// Such a run waits in the order too. Where the file system queues every
// waiter at a server far off (NFS, CephFS, FUSE), no node asks from a
// place, and the look would cost every save a round trip.
bool granted_before_an_earlier_waiter(int fd, int command) {
  if (!queued_waits_look_first) return false;
  return earlier_waiter(fd, command, wall_clock_second() + 1);
}

}  // namespace

void leave_a_waiting_child_only_the_lock_file() {
#if defined(__linux__) && defined(F_OFD_SETLK) && defined(SYS_pidfd_open)
  leave_the_child_only_the_lock_file();
#endif
}

LockWait wait_for_lock(FileHandle lock_file, bool (*give_up)(), int& code, int& form) {
  code = 0;
  int fd = static_cast<int>(lock_file);
  struct flock first_byte = first_byte_lock();
  int command = kTryCommand;
  SmbMount mount = smb_mount_of(fd);
  queued_waits_look_first = !mount.queued_far;
  while (!give_up()) {
    form = command;
    int err = 0;
    if (fcntl(fd, command, &first_byte) == 0) {
      if (!granted_before_an_earlier_waiter(fd, command)) return LockWait::held;
      struct flock let_go = first_byte_request(F_UNLCK);
      request_again_after_signals(fd, try_of_kind(command), let_go);
      err = EAGAIN;
    } else {
      err = errno;
    }
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EACCES) {
      int waiting = command == F_SETLK ? F_SETLKW : kWaitCommand;
      // Over SMB the try is made again and again (smb_mount-posix.h).
      if (mount.smb) waiting = command;
      LockWait end = wait_for_held_lock(fd, waiting, give_up, code);
      return end == LockWait::failed ? LockWait::failed_while_held : end;
    }
    // A kernel without open file description locks: the process's own lock
    // serves as well, since the run opens the lock file only here.
    if (err == EINVAL && command != F_SETLK) {
      command = F_SETLK;
      continue;
    }
    code = err;
    close(fd);
    return LockWait::failed;
  }
  close(fd);
  return LockWait::given_up;
}
