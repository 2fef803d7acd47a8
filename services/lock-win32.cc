// The save lock on Windows: a named mutex.
#include "services/lock.h"

#include <windows.h>

#include <cwchar>
#include <string>

#include "services/error_numbers.h"

namespace {

constexpr int kLockPollMs = 10;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The save lock while it is held.
HANDLE save_lock = nullptr;

std::uint16_t last_failure(IoDirection direction) {
  return error_number_for(static_cast<int>(GetLastError()), direction);
}

struct FileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
};

bool identity_of(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

}  // namespace

// The lock is a mutex named after the board directory's identity (its
// volume and its file index), so that every name of the directory, a drive
// letter or a path, comes to the same lock. A holder that ends without
// letting go leaves it abandoned, and the next waiter takes it over. It
// serialises the nodes that run on one machine: a lock on the status file
// itself would keep the rename from replacing it.
std::uint16_t lock_board_directory(bool (*give_up)()) {
  unlock_board_directory();
  HANDLE directory = CreateFileW(L".", FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) return last_failure(IoDirection::read);
  FileIdentity identity;
  bool known = identity_of(directory, identity);
  CloseHandle(directory);
  if (!known) return last_failure(IoDirection::read);
  wchar_t suffix[64];
  swprintf(suffix, 64, L"vell-tally-save-%08lx-%08lx%08lx", identity.volume, identity.index_high,
           identity.index_low);
  // Global: nodes in other sessions (services) too; where the process may
  // not make global objects, its own session's.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, (std::wstring(L"Global\\") + suffix).c_str());
  if (mutex == nullptr) mutex = CreateMutexW(nullptr, FALSE, (std::wstring(L"Local\\") + suffix).c_str());
  if (mutex == nullptr) return last_failure(IoDirection::other);
  for (;;) {
    DWORD waited = WaitForSingleObject(mutex, kLockPollMs);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) break;
    if (waited != WAIT_TIMEOUT) {
      CloseHandle(mutex);
      return last_failure(IoDirection::other);
    }
    if (give_up()) {
      CloseHandle(mutex);
      return 0;
    }
  }
  save_lock = mutex;
  return 0;
}

void unlock_board_directory() {
  if (save_lock == nullptr) return;
  ReleaseMutex(save_lock);
  CloseHandle(save_lock);
  save_lock = nullptr;
}
