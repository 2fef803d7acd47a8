// The file system on Windows: file handles opened with share modes that let
// the board software read the status file while a tool runs. An open that
// meets another program's hold on the file (the board software reading it,
// another node loading it or replacing it) tries again for a few seconds
// before its failure is reported; the one-step replacement is in
// file_replacement-win32.cc.
// Names are in the system's ANSI code page, as the parameters are.
#include "services/file_system.h"

#include <windows.h>

#include <cstddef>

#include "services/error_numbers.h"
#include "services/file_access-win32.h"
#include "services/file_handles-win32.h"

namespace {

// NTSTATUS of a file that is being deleted, which Windows reports to an
// open as ERROR_ACCESS_DENIED.
constexpr LONG kStatusDeletePending = static_cast<LONG>(0xC0000056);

HANDLE handle_of(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

std::uint16_t last_failure(IoDirection direction) {
  return error_number_for(static_cast<int>(GetLastError()), direction);
}

// The system's own status of the last failed call (NTSTATUS), 0 where the
// system does not tell it.
LONG last_status() {
  using LastStatus = LONG(WINAPI*)();
  static const auto last_nt_status = reinterpret_cast<LastStatus>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetLastNtStatus")));
  return last_nt_status != nullptr ? last_nt_status() : 0;
}

}  // namespace

// An access refused to a file that is being deleted or replaced: the
// system's own status of the failed call tells it from a refusal by the
// file's rights.
DWORD opening_failure(DWORD code, LONG status) {
  if (code == ERROR_ACCESS_DENIED && status == kStatusDeletePending) return ERROR_DELETE_PENDING;
  return code;
}

DWORD last_opening_failure() {
  DWORD failure = GetLastError();
  return opening_failure(failure, failure == ERROR_ACCESS_DENIED ? last_status() : 0);
}

// A status file that another node is replacing at that instant is still
// there: a refusal then is waited out, and only a file that is missing is
// reported as missing.
std::uint16_t open_existing_file(const std::string& name, FileHandle& handle) {
  std::wstring wide_name = wide(name);
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD code = retried_while_busy([&]() -> DWORD {
    h = CreateFileW(wide_name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return 0;
    return last_opening_failure();
  }, false);
  if (code != 0) return error_number_for(static_cast<int>(code), IoDirection::opening);
  // A device or a pipe under the name is no status file.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return error_number::access_denied;
  }
  handle = reinterpret_cast<FileHandle>(h);
  return 0;
}

std::uint16_t create_new_file(const std::string& name, FileHandle& handle, const FileAccess& access) {
  std::wstring wide_name = wide(name);
  if (!DeleteFileW(wide_name.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return last_failure(IoDirection::write);
  }
  // Made with the old file's access list, never for an instant with the
  // directory's: share mode 0 stops no open for WRITE_DAC or READ_CONTROL
  // alone, and such a handle, opened meanwhile, would outlive the
  // replacement. Shared with nobody else while open; give_file_access
  // gives the list again by this handle (WRITE_DAC), with the attributes.
  SECURITY_ATTRIBUTES security = security_for_new_file(access);
  HANDLE h = CreateFileW(wide_name.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC, 0, &security, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_failure(IoDirection::write);
  handle = reinterpret_cast<FileHandle>(h);
  return 0;
}

std::uint16_t read_bytes(FileHandle handle, void* bytes, std::size_t size, std::size_t& done) {
  done = 0;
  while (done < size) {
    DWORD n = 0;
    if (!ReadFile(handle_of(handle), static_cast<char*>(bytes) + done, static_cast<DWORD>(size - done), &n,
                  nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return last_failure(IoDirection::read);
    }
    if (n == 0) break;
    done += n;
  }
  return 0;
}

std::uint16_t write_bytes(FileHandle handle, const void* bytes, std::size_t size, std::size_t& done) {
  done = 0;
  while (done < size) {
    DWORD n = 0;
    if (!WriteFile(handle_of(handle), static_cast<const char*>(bytes) + done, static_cast<DWORD>(size - done),
                   &n, nullptr)) {
      return last_failure(IoDirection::write);
    }
    if (n == 0) break;
    done += n;
  }
  return 0;
}

std::uint16_t flush_bytes(FileHandle handle) {
  return FlushFileBuffers(handle_of(handle)) ? 0 : last_failure(IoDirection::write);
}

std::uint16_t close_handle(FileHandle handle) {
  return CloseHandle(handle_of(handle)) ? 0 : last_failure(IoDirection::write);
}

// The rename opens the new file again, for its deletion, which the open
// handle would refuse: the file is made shared with no other opening
// (create_new_file). An NTFS file number carries a count of the number's
// reuses, so a file made later in its place has another.
bool new_file_stays_open_through_its_rename() { return false; }

std::uint16_t delete_file(const std::string& name) {
  return DeleteFileW(wide(name).c_str()) ? 0 : last_failure(IoDirection::write);
}

std::uint16_t rename_file_never_replacing(const std::string& from, const std::string& to) {
  return MoveFileExW(wide(from).c_str(), wide(to).c_str(), 0) ? 0 : last_failure(IoDirection::write);
}

// Windows' file systems do not tell names apart by letter case: the exact
// name has found the file already, if there is one.
bool find_name_ignoring_case(const std::string&, std::string&) { return false; }

// Where a directory cannot be flushed (a file system that does not, a
// user who may not), the rename is as durable as the file system makes
// it, and nothing is left to report: the record is saved.
std::uint16_t directory_flush_failure(DWORD code) {
  if (code == 0 || not_supported_here(code) || code == ERROR_ACCESS_DENIED) return 0;
  return error_number_for(static_cast<int>(code), IoDirection::write);
}

std::uint16_t flush_failure_of(HANDLE directory) {
  return directory_flush_failure(FlushFileBuffers(directory) ? 0 : GetLastError());
}

// A directory that cannot be opened, likewise.
std::uint16_t open_board_directory(FileHandle& directory) {
  HANDLE h = CreateFileW(L".", GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  directory = h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(h);
  return 0;
}

std::uint16_t flush_board_directory(FileHandle directory) {
  if (directory == kNoFile) return 0;
  std::uint16_t failure = flush_failure_of(handle_of(directory));
  CloseHandle(handle_of(directory));
  return failure;
}

bool board_directory_is_sticky() { return false; }
