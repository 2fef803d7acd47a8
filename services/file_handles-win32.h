// What the Windows file system's calls share: names in the system's ANSI
// code page, the share mode of the board's files, and the tries again
// while another program holds a file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// Everyone may read and write the status file while it is open here, and
// rename or delete it: the board software goes on reading it, and another
// node's save may replace it under a handle that is still open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The name in UTF-16, from the system's ANSI code page, as the parameters are.
inline std::wstring wide(const std::string& text) {
  int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

// The failures that say a call is not to be had on this file system, as
// opposed to a refusal of this file.
inline bool not_supported_here(DWORD code) {
  return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_PARAMETER ||
         code == ERROR_CALL_NOT_IMPLEMENTED;
}

// How long an open or a replacement goes on trying while another program
// holds the file, and the pause between two tries. Other nodes hold it for
// milliseconds; the board software reading it, not much longer.
inline constexpr ULONGLONG kBusyWaitMs = 5000;
inline constexpr DWORD kBusyPauseMs = 10;

// The failures that pass once another program lets go of the file, or has
// done replacing it.
inline bool passes_with_time(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_DELETE_PENDING;
}

// What the save reports of the flush of the board directory after its
// rename, from the flush's system error code (0: flushed).
std::uint16_t directory_flush_failure(DWORD code);
// The flush of the directory open on handle directory, as the save
// reports it.
std::uint16_t flush_failure_of(HANDLE directory);

// The failure of an opening as the tries again take it, from the system
// error code and the system's own status of the failed call (NTSTATUS):
// ERROR_DELETE_PENDING for a file that another node is replacing, which
// Windows reports as an access refused; else the code.
DWORD opening_failure(DWORD code, LONG status);
// The failure of the opening that has just failed, from the thread's last
// error code and status.
DWORD last_opening_failure();

// Runs attempt (0, or the system error code of its failure) until it
// succeeds, fails in a way that time does not mend, or kBusyWaitMs are
// over; returns the last attempt's result. Where refused_is_busy, an
// access refused is taken for a hold that passes as well.
template <typename Attempt>
DWORD retried_while_busy(Attempt attempt, bool refused_is_busy) {
  ULONGLONG start = GetTickCount64();
  for (;;) {
    DWORD code = attempt();
    bool busy = passes_with_time(code) || (refused_is_busy && code == ERROR_ACCESS_DENIED);
    if (code == 0 || !busy || GetTickCount64() - start >= kBusyWaitMs) return code;
    Sleep(kBusyPauseMs);
  }
}
