// The wait for the save lock on Windows: LockFileEx without
// LOCKFILE_FAIL_IMMEDIATELY, which the file system (or the server of a
// share) queues and grants the instant the holder lets go. The request is
// a synchronous one in a thread of its own (wine never ends an overlapped
// lock request that has to wait), and the run's thread waits for that
// thread and the break key's event together, after a look at the break:
// the event stays set from the break on, so a break just before the wait
// ends it as surely as one during it. A run that ends before the request
// ends it with the process, and the lock file's last handle with it.
// Before its request is queued, the waiter lets those that began to wait
// in the seconds before it go first (wait_order.h), as the nodes that can
// only ask again and again (Linux over SMB) cannot be queued.
#include "services/lock_wait.h"

#include <windows.h>

#include <cstdint>

#include "services/signal_handlers-win32.h"
#include "services/wait_order.h"

namespace {

// The pause before another look for an earlier waiter.
constexpr DWORD kLookPauseMs = 10;

std::int64_t wall_clock_second() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  // From hundreds of nanoseconds since 1601 to seconds since 1970.
  return static_cast<std::int64_t>((ticks.QuadPart - 116444736000000000ULL) / 10000000ULL);
}

OVERLAPPED at_byte(std::int64_t start) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(start & 0xFFFFFFFF);
  where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(start) >> 32);
  return where;
}

// Whether another waiter holds a place in the seconds before second: a
// try for the rows, let go of at once when granted. A look that fails
// finds no one. A waiter here is queued and holds no place: it lets those
// that took theirs in its own second go first as well.
// A shared lock, which only a place conflicts with: other nodes' looks,
// made the same way at the same moment, are not places.
bool place_taken_in(HANDLE lock_file, const ByteRange& rows) {
  OVERLAPPED where = at_byte(rows.start);
  DWORD length = static_cast<DWORD>(rows.length);
  if (LockFileEx(lock_file, LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0, &where)) {
    where = at_byte(rows.start);
    UnlockFileEx(lock_file, 0, length, 0, &where);
    return false;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION;
}

bool earlier_waiter(HANDLE lock_file, std::int64_t second) {
  // Mostly no one waits from a place: one look.
  if (!place_taken_in(lock_file, kWholeRing)) return false;
  ByteRange rows[2];
  int count = rows_before(second, rows);
  for (int row = 0; row < count; ++row) {
    if (place_taken_in(lock_file, rows[row])) return true;
  }
  return false;
}

// Who owns the request: its thread until it ends, then whichever of the
// two threads comes last, which closes the lock file and frees the request.
enum RequestState : LONG { under_way, ended, abandoned };

struct LockRequest {
  HANDLE lock_file;
  std::int64_t began;  // the wall clock's second at the wait's start
  DWORD error = 0;     // the failure of the request, 0 when the lock is held
  LONG volatile state = under_way;
};

bool abandoned_request(LockRequest* request) {
  return InterlockedCompareExchange(&request->state, abandoned, abandoned) == abandoned;
}

DWORD WINAPI request_lock(void* argument) {
  auto* request = static_cast<LockRequest*>(argument);
  ULONGLONG order_ends = GetTickCount64() + static_cast<ULONGLONG>(order_kept_ms(lock_wait_limit_ms()));
  while (GetTickCount64() < order_ends && !abandoned_request(request) &&
         earlier_waiter(request->lock_file, request->began + 1)) {
    Sleep(kLookPauseMs);
  }
  // A wait that ended while the earlier ones went first asks for nothing.
  request->error = ERROR_CANCELLED;
  if (!abandoned_request(request)) {
    OVERLAPPED first_byte{};
    BOOL locked = LockFileEx(request->lock_file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &first_byte);
    request->error = locked ? 0 : GetLastError();
  }
  if (InterlockedExchange(&request->state, ended) == abandoned) {
    CloseHandle(request->lock_file);  // and with it the lock, if it was granted
    delete request;
  }
  return 0;
}

// The wait while another node holds the lock.
LockWait wait_for_held_lock(HANDLE handle, bool (*give_up)(), int& code) {
  auto* request = new LockRequest{handle, wall_clock_second()};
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
  DWORD failure = ERROR_LOCK_VIOLATION;
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first_byte)) {
    // Free perhaps only for the moment between a save and the next ask of
    // a node that waits from a place: the next run of the node that saved
    // would take it before them again and again.
    if (!earlier_waiter(handle, wall_clock_second() + 1)) return LockWait::held;
    first_byte = OVERLAPPED{};
    UnlockFileEx(handle, 0, 1, 0, &first_byte);
  } else {
    failure = GetLastError();
  }
  if (failure == ERROR_LOCK_VIOLATION || failure == ERROR_IO_PENDING) {
    LockWait end = wait_for_held_lock(handle, give_up, code);
    return end == LockWait::failed ? LockWait::failed_while_held : end;
  }
  code = static_cast<int>(failure);
  CloseHandle(handle);
  return LockWait::failed;
}
