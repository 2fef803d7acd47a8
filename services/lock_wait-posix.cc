// The wait for the save lock on POSIX systems: a blocking request for the
// open file description lock (F_OFD_SETLKW). A signal that lands just
// before a blocking call is lost to it, so the request waits in a thread
// of its own, which every signal passes by, while the run's thread looks
// at the break with the signals held back and then waits, in pselect,
// which lets them in within the same call, for either the request's end
// or a signal: a break at any instant after that look still ends the wait
// at once. The thread lives on only until its request ends; a run that
// ends before it ends it with the process, and the kernel drops the
// request, or a lock granted meanwhile, with the file.
#include "services/lock_wait.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "services/first_byte_lock-posix.h"

namespace {

#ifdef F_OFD_SETLK
constexpr int kTryCommand = F_OFD_SETLK;
constexpr int kWaitCommand = F_OFD_SETLKW;
#else
constexpr int kTryCommand = F_SETLK;
constexpr int kWaitCommand = F_SETLKW;
#endif

// The pause before the blocking request is asked again where the file
// system answered it at once with the lock still held.
constexpr long kRetryPauseNs = 10L * 1000 * 1000;

// Who owns the request now: its thread until it ends, or, once the run's
// thread has stopped waiting for it, whichever of the two comes last, which
// closes the lock file and frees the request.
enum RequestState : int { under_way, ended, abandoned };

struct LockRequest {
  int lock_file;
  int command;      // the blocking form of the lock that the file takes
  int ended_write;  // the thread's own end of the pipe: closed when the request ends
  int error = 0;    // errno of a failed request, 0 when the lock is held
  std::atomic<int> state{under_way};
};

// A file system that answers the blocking request as it would a try, with
// the lock still held (EAGAIN, or EACCES, which POSIX allows for a try),
// queues no waiter: it is asked again after a pause, until the run's
// thread has stopped waiting.
void* request_lock(void* argument) {
  auto* request = static_cast<LockRequest*>(argument);
  struct flock first_byte = first_byte_lock();
  int rc;
  while ((rc = fcntl(request->lock_file, request->command, &first_byte)) != 0) {
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EACCES) || request->state.load() == abandoned) break;
    timespec pause{0, kRetryPauseNs};
    nanosleep(&pause, nullptr);
  }
  request->error = rc == 0 ? 0 : errno;
  int ended_write = request->ended_write;
  if (request->state.exchange(ended) == abandoned) {
    close(request->lock_file);  // and with it the lock, if it was granted
    delete request;
  }
  close(ended_write);  // wakes the run's thread
  return nullptr;
}

long ms_between(const timespec& from, const timespec& to) {
  return (to.tv_sec - from.tv_sec) * 1000L + (to.tv_nsec - from.tv_nsec) / 1000000L;
}

// Starts the request's thread with every signal held back, as the run's
// thread has them at that moment.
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

// The wait while another node holds the lock, with the blocking form of
// the command that found it held.
LockWait wait_for_held_lock(int fd, int command, bool (*give_up)(), int& code) {
  int ended_pipe[2];
  if (pipe2(ended_pipe, O_CLOEXEC) != 0) {
    code = errno;
    close(fd);
    return LockWait::failed;
  }
  auto* request = new LockRequest{fd, command, ended_pipe[1]};
  sigset_t all, run_mask;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &run_mask);
  if (!start_request(request)) {
    code = errno;
    pthread_sigmask(SIG_SETMASK, &run_mask, nullptr);
    close(ended_pipe[0]);
    close(ended_pipe[1]);
    close(fd);
    delete request;
    return LockWait::failed;
  }
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  long limit_ms = lock_wait_limit_ms();
  LockWait end = LockWait::given_up;
  for (;;) {
    // With every signal held back since this look, one that comes now waits
    // for pselect, which lets it in and returns.
    if (give_up()) break;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long left_ms = limit_ms - ms_between(start, now);
    if (left_ms <= 0) {
      end = LockWait::timed_out;
      break;
    }
    timespec left{left_ms / 1000, (left_ms % 1000) * 1000000L};
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(ended_pipe[0], &readable);
    if (pselect(ended_pipe[0] + 1, &readable, nullptr, nullptr, &left, &run_mask) > 0) {
      end = request->error == 0 ? LockWait::held : LockWait::failed;
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &run_mask, nullptr);
  close(ended_pipe[0]);
  if (end == LockWait::held || end == LockWait::failed) {
    // The pipe's end comes after the request's: the thread is done with it.
    request->state.load();
    code = request->error;
    delete request;
    if (end == LockWait::failed) close(fd);
    return end;
  }
  if (request->state.exchange(abandoned) == ended) {
    close(fd);  // a lock granted just now goes with it
    delete request;
  }
  return end;
}

}  // namespace

LockWait wait_for_lock(FileHandle lock_file, bool (*give_up)(), int& code, int& form) {
  code = 0;
  int fd = static_cast<int>(lock_file);
  struct flock first_byte = first_byte_lock();
  int command = kTryCommand;
  while (!give_up()) {
    form = command;
    if (fcntl(fd, command, &first_byte) == 0) return LockWait::held;
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EACCES) {
      return wait_for_held_lock(fd, command == F_SETLK ? F_SETLKW : kWaitCommand, give_up, code);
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
