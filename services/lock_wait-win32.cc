// The wait for the save lock on Windows: LockFileEx without
// LOCKFILE_FAIL_IMMEDIATELY, which the file system (or the server of a
// share) queues and grants the instant the holder lets go. The request is
// a synchronous one in a thread of its own (wine never ends an overlapped
// lock request that has to wait), and the run's thread waits for that
// thread and the break key's event together, after a look at the break:
// the event stays set from the break on, so a break just before the wait
// ends it as surely as one during it. A run that ends before the request
// ends it with the process, and the lock file's last handle with it.
#include "services/lock_wait.h"

#include <windows.h>

#include "services/signal_handlers-win32.h"

namespace {

// Who owns the request: its thread until it ends, then whichever of the
// two threads comes last, which closes the lock file and frees the request.
enum RequestState : LONG { under_way, ended, abandoned };

struct LockRequest {
  HANDLE lock_file;
  DWORD error = 0;  // the failure of the request, 0 when the lock is held
  LONG volatile state = under_way;
};

DWORD WINAPI request_lock(void* argument) {
  auto* request = static_cast<LockRequest*>(argument);
  OVERLAPPED first_byte{};
  BOOL locked = LockFileEx(request->lock_file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &first_byte);
  request->error = locked ? 0 : GetLastError();
  if (InterlockedExchange(&request->state, ended) == abandoned) {
    CloseHandle(request->lock_file);  // and with it the lock, if it was granted
    delete request;
  }
  return 0;
}

// The wait while another node holds the lock.
LockWait wait_for_held_lock(HANDLE handle, bool (*give_up)(), int& code) {
  auto* request = new LockRequest{handle};
  HANDLE thread = CreateThread(nullptr, 0, request_lock, request, 0, nullptr);
  if (thread == nullptr) {
    code = static_cast<int>(GetLastError());
    CloseHandle(handle);
    delete request;
    return LockWait::failed;
  }
  HANDLE wakers[2] = {thread, break_key_event()};
  DWORD waker_count = wakers[1] != nullptr ? 2 : 1;
  ULONGLONG start = GetTickCount64();
  ULONGLONG limit_ms = static_cast<ULONGLONG>(lock_wait_limit_ms());
  LockWait end = LockWait::given_up;
  for (;;) {
    if (give_up()) break;
    ULONGLONG waited = GetTickCount64() - start;
    if (waited >= limit_ms) {
      end = LockWait::timed_out;
      break;
    }
    DWORD woken = WaitForMultipleObjects(waker_count, wakers, FALSE, static_cast<DWORD>(limit_ms - waited));
    if (woken == WAIT_OBJECT_0) {
      end = request->error == 0 ? LockWait::held : LockWait::failed;
      break;
    }
    if (woken == WAIT_FAILED) {
      code = static_cast<int>(GetLastError());
      end = LockWait::failed;
      break;
    }
  }
  if (InterlockedExchange(&request->state, abandoned) == ended) {
    // The request's thread is done with it.
    if (request->error != 0) code = static_cast<int>(request->error);
    if (end != LockWait::held) CloseHandle(handle);  // a lock granted just now goes with it
    delete request;
  } else {
    // A request already waiting in the system ends now; one not begun yet
    // ends with the process.
    CancelSynchronousIo(thread);
  }
  CloseHandle(thread);
  return end;
}

}  // namespace

LockWait wait_for_lock(FileHandle lock_file, bool (*give_up)(), int& code, int& form) {
  code = 0;
  form = 0;
  HANDLE handle = reinterpret_cast<HANDLE>(lock_file);
  if (give_up()) {
    CloseHandle(handle);
    return LockWait::given_up;
  }
  OVERLAPPED first_byte{};
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first_byte)) {
    return LockWait::held;
  }
  DWORD failure = GetLastError();
  if (failure == ERROR_LOCK_VIOLATION || failure == ERROR_IO_PENDING) {
    LockWait end = wait_for_held_lock(handle, give_up, code);
    return end == LockWait::failed ? LockWait::failed_while_held : end;
  }
  code = static_cast<int>(failure);
  CloseHandle(handle);
  return LockWait::failed;
}
