// The save lock on Windows: LockFileEx on the first byte of the lock file.
// The file system arbitrates, so nodes in every session and of every
// account exclude each other, and over a share nodes on other machines
// too (a Samba server maps the lock onto its POSIX lock, which the Linux
// nodes on the server take). Windows frees the lock when its holder ends
// in any way.
#include "services/lock.h"

#include <windows.h>

#include "services/error_numbers.h"
#include "services/file_access.h"
#include "services/file_system.h"
#include "services/lock_wait.h"

namespace {

// How often the lock file is looked for again while it cannot be opened yet.
constexpr int kPollMs = 10;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A lock file being made by another node's run: see lock-posix.cc.
constexpr int kRefusalPolls = 100;

HANDLE lock_file = INVALID_HANDLE_VALUE;

std::uint16_t failure_of(DWORD code) { return error_number_for(static_cast<int>(code), IoDirection::other); }

// The answers of a file system that keeps no locks at all.
bool lock_unsupported(DWORD code) {
  return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED || code == ERROR_CALL_NOT_IMPLEMENTED;
}

// A directory in which this user may make no file refuses Status.Tmp as
// well: the save goes on to that step, which reports it.
bool no_file_can_be_made(DWORD code) { return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT; }

// A lock file made here is given the status file's access list by this
// handle, which needs WRITE_DAC for it.
HANDLE open_for_lock(const std::string& name, DWORD disposition) {
  DWORD rights = GENERIC_READ | GENERIC_WRITE | (disposition == CREATE_NEW ? WRITE_DAC : 0);
  HANDLE h = CreateFileA(name.c_str(), rights, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// Opens the lock file, made with the status file's access when missing;
// INVALID_HANDLE_VALUE with the reason in failed, 0 to go on without.
HANDLE open_lock_file(const std::string& lock_name, const std::string& access_model, bool (*give_up)(),
                      std::uint16_t& failed) {
  failed = 0;
  for (int refusals = 0, reappearances = 0;;) {
    HANDLE h = open_for_lock(lock_name, OPEN_EXISTING);
    if (h != INVALID_HANDLE_VALUE) return h;
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) {
      FileAccess access;
      failed = access_of_file(access_model, access);
      if (failed != 0) return INVALID_HANDLE_VALUE;
      h = open_for_lock(lock_name, CREATE_NEW);
      if (h == INVALID_HANDLE_VALUE) {
        code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
          // Made by another run meanwhile, or a stale answer: tried again,
          // but not without a pause and a look at the break key.
          if (give_up()) return INVALID_HANDLE_VALUE;
          // A name that stays both missing and there (a link to nowhere)
          // is no lock file to use.
          if (++reappearances > kRefusalPolls) {
            failed = error_number::access_denied;
            return INVALID_HANDLE_VALUE;
          }
          Sleep(kPollMs);
          continue;
        }
        if (!no_file_can_be_made(code)) failed = failure_of(code);
        return INVALID_HANDLE_VALUE;
      }
      failed = give_file_access(reinterpret_cast<FileHandle>(h), access);
      if (failed == 0) return h;
      // One that could not be given the status file's access would shut
      // other users' saves out for good: it goes again.
      CloseHandle(h);
      DeleteFileA(lock_name.c_str());
      return INVALID_HANDLE_VALUE;
    }
    if ((code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) && ++refusals < kRefusalPolls) {
      if (give_up()) return INVALID_HANDLE_VALUE;
      Sleep(kPollMs);
      continue;
    }
    failed = error_number_for(static_cast<int>(code), IoDirection::opening);
    return INVALID_HANDLE_VALUE;
  }
}

}  // namespace

SaveLockOutcome take_save_lock(const std::string& lock_name, const std::string& access_model,
                               bool (*give_up)()) {
  let_go_of_save_lock();
  SaveLockOutcome outcome;
  HANDLE h = open_lock_file(lock_name, access_model, give_up, outcome.failure);
  if (h == INVALID_HANDLE_VALUE) return outcome;
  // A lock that is free is taken at once; one that another node holds is
  // waited for, and granted the instant it is let go.
  int code = 0;
  int form = 0;
  LockWait end = wait_for_lock(reinterpret_cast<FileHandle>(h), give_up, code, form);
  if (end == LockWait::held) lock_file = h;
  if (end != LockWait::failed && end != LockWait::failed_while_held) return outcome_of_wait(end);
  DWORD failure = static_cast<DWORD>(code);
  // Only the first request's answer tells a file system without locks.
  bool no_locks = end == LockWait::failed && lock_unsupported(failure);
  outcome.failure = no_locks ? 0 : failure_of(failure);
  return outcome;
}

// Windows grants no handle a lock on a byte that it or another handle
// holds already, and keeps a handle's lock for as long as the handle
// lives: a refusal is this handle's own lock, and a handle that lost its
// lock (a share's session lost and not taken up again) fails the call.
// One that is granted had been let go; it is this run's again.
std::uint16_t confirm_save_lock() {
  if (lock_file == INVALID_HANDLE_VALUE) return 0;
  OVERLAPPED first_byte{};
  if (LockFileEx(lock_file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first_byte)) return 0;
  DWORD code = GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return 0;
  return failure_of(code);
}

void let_go_of_save_lock() {
  if (lock_file == INVALID_HANDLE_VALUE) return;
  OVERLAPPED first_byte{};
  UnlockFileEx(lock_file, 0, 1, 0, &first_byte);
  CloseHandle(lock_file);
  lock_file = INVALID_HANDLE_VALUE;
}
