// The file system on Windows: file handles opened with share modes that let
// the board software read the status file while a tool runs, a rename that
// replaces for the one-step replacement. An open or a replacement that
// meets another program's hold on the file (the board software reading it,
// another node loading it or replacing it) tries again for a few seconds
// before its failure is reported.
// Names are in the system's ANSI code page, as the parameters are.
#include "services/file_system.h"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <vector>

#include "services/access_list.h"
#include "services/access_list-win32.h"
#include "services/error_numbers.h"

namespace {

// Everyone may read and write the status file while it is open here, and
// rename or delete it: the board software goes on reading it, and another
// node's save may replace it under a handle that is still open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The file attributes that a replacement carries over.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// How long an open or a replacement goes on trying while another program
// holds the file, and the pause between two tries. Other nodes hold it for
// milliseconds; the board software reading it, not much longer.
constexpr ULONGLONG kBusyWaitMs = 5000;
constexpr DWORD kBusyPauseMs = 10;

// The rename by handle that replaces even a file that others hold open,
// with POSIX semantics (Windows 10 1607 and later, on NTFS): the class and
// flags of SetFileInformationByHandle, and its argument, which not every
// cross compiler's headers have.
constexpr int kFileRenameInfoEx = 22;
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
struct RenameInfoEx {
  DWORD flags;
  HANDLE root_directory;
  DWORD file_name_length;  // in bytes, without the closing null
  WCHAR file_name[1];
};

// NTSTATUS of a file that is being deleted, which Windows reports to an
// open as ERROR_ACCESS_DENIED.
constexpr LONG kStatusDeletePending = static_cast<LONG>(0xC0000056);

HANDLE handle_of(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

std::wstring wide(const std::string& text) {
  int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

std::uint16_t last_failure(IoDirection direction) {
  return error_number_for(static_cast<int>(GetLastError()), direction);
}

// The failures that say a call is not to be had on this file system, as
// opposed to a refusal of this file.
bool not_supported_here(DWORD code) {
  return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_PARAMETER ||
         code == ERROR_CALL_NOT_IMPLEMENTED;
}

// Whether the last failure, an access refused, was one of a file that is
// being deleted or replaced: the system's own status of the failed call
// tells it from a refusal by the file's rights.
bool last_failure_was_delete_pending() {
  using LastStatus = LONG(WINAPI*)();
  static const auto last_status = reinterpret_cast<LastStatus>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetLastNtStatus")));
  return last_status != nullptr && last_status() == kStatusDeletePending;
}

// The failures that pass once another program lets go of the file, or has
// done replacing it.
bool passes_with_time(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_DELETE_PENDING;
}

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

// The full path of name.
std::wstring full_path(const std::wstring& name) {
  DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return name;
  std::wstring path(size, L'\0');
  DWORD n = GetFullPathNameW(name.c_str(), size, path.data(), nullptr);
  if (n == 0 || n >= size) return name;
  path.resize(n);
  return path;
}

// The full path of name as the file system shows it: with the letter case
// of the board's own file, which a replacement keeps.
std::wstring path_on_disk(const std::wstring& name) {
  std::wstring path = full_path(name);
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return path;
  FindClose(search);
  std::size_t slash = path.find_last_of(L"\\/");
  return path.substr(0, slash + 1) + found.cFileName;
}

}  // namespace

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
    DWORD failure = GetLastError();
    if (failure == ERROR_ACCESS_DENIED && last_failure_was_delete_pending()) return ERROR_DELETE_PENDING;
    return failure;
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

std::uint16_t delete_file(const std::string& name) {
  return DeleteFileW(wide(name).c_str()) ? 0 : last_failure(IoDirection::write);
}

std::uint16_t rename_file_never_replacing(const std::string& from, const std::string& to) {
  return MoveFileExW(wide(from).c_str(), wide(to).c_str(), 0) ? 0 : last_failure(IoDirection::write);
}

namespace {

// The rename with POSIX semantics: the name takes the new file at once,
// and whoever has the old one open (sharing it for delete, as the tools do)
// goes on reading that. Returns 0 or the system error code.
DWORD rename_replacing_by_handle(const std::wstring& from, const std::wstring& to) {
  HANDLE h = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  std::size_t name_bytes = to.size() * sizeof(WCHAR);
  std::vector<unsigned char> buffer(sizeof(RenameInfoEx) + name_bytes);
  RenameInfoEx info{};
  info.flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  info.file_name_length = static_cast<DWORD>(name_bytes);
  std::memcpy(buffer.data(), &info, offsetof(RenameInfoEx, file_name));
  std::memcpy(buffer.data() + offsetof(RenameInfoEx, file_name), to.c_str(), name_bytes);
  DWORD code = 0;
  if (!SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileRenameInfoEx), buffer.data(),
                                  static_cast<DWORD>(buffer.size()))) {
    code = GetLastError();
  }
  CloseHandle(h);
  return code;
}

// One try of the replacement: the rename with POSIX semantics, and where
// the system or the file system refuses that kind of rename (before
// Windows 10 1607, FAT, many network shares, wine so far) the rename that
// replaces, written through to the device. Returns 0 or the system error
// code.
DWORD replace_once(const std::wstring& replacement, const std::wstring& replaced, bool& posix_rename_refused) {
  if (!posix_rename_refused) {
    DWORD code = rename_replacing_by_handle(replacement, replaced);
    if (!not_supported_here(code)) return code;
    posix_rename_refused = true;
  }
  if (MoveFileExW(replacement.c_str(), replaced.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  return GetLastError();
}

}  // namespace

// A rename that replaces: on the file systems Windows boards run on, one
// step in which the name holds the old file or the new one. ReplaceFileW
// is not used: it may move the old file aside first, and it names a
// failure (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) that leaves no file of the
// old name at all. What ReplaceFileW would keep of the old file is given
// to the new one before (give_file_access): its attributes and its access
// list. The rename without POSIX semantics cannot replace a
// file that another program has open, whatever it shares, and reports the
// file refused while it is: that too is waited out.
std::uint16_t replace_file_in_one_step(const std::string& from, const std::string& to) {
  std::wstring replacement = full_path(wide(from));
  std::wstring replaced = path_on_disk(wide(to));
  bool posix_rename_refused = false;
  DWORD code = retried_while_busy([&] { return replace_once(replacement, replaced, posix_rename_refused); }, true);
  return code == 0 ? 0 : error_number_for(static_cast<int>(code), IoDirection::write);
}

// Windows' file systems do not tell names apart by letter case: the exact
// name has found the file already, if there is one.
bool find_name_ignoring_case(const std::string&, std::string&) { return false; }

// Of what a file carries beyond its bytes, its attributes and its access
// list go over.
std::uint16_t read_file_access(FileHandle handle, FileAccess& access) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(handle_of(handle), FileBasicInfo, &basic, sizeof basic)) {
    return last_failure(IoDirection::read);
  }
  access.known = true;
  access.mode = basic.FileAttributes & kKeptAttributes;
  return read_access_list(handle, access.access_list);
}

std::uint16_t give_file_access(FileHandle handle, const FileAccess& access) {
  if (!access.known) return 0;
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(handle_of(handle), FileBasicInfo, &basic, sizeof basic)) {
    return last_failure(IoDirection::write);
  }
  basic.FileAttributes = (basic.FileAttributes & ~kKeptAttributes) | access.mode;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(handle_of(handle), FileBasicInfo, &basic, sizeof basic)) {
    return last_failure(IoDirection::write);
  }
  return give_access_list(handle, access, access);
}

std::uint16_t flush_board_directory() {
  HANDLE directory = CreateFileW(L".", GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // Where a directory cannot be opened or flushed, the rename is as durable
  // as the file system makes it, and nothing is left to report.
  if (directory == INVALID_HANDLE_VALUE) return 0;
  std::uint16_t failure = 0;
  if (!FlushFileBuffers(directory)) {
    DWORD code = GetLastError();
    if (!not_supported_here(code) && code != ERROR_ACCESS_DENIED) {
      failure = error_number_for(static_cast<int>(code), IoDirection::write);
    }
  }
  CloseHandle(directory);
  return failure;
}

bool board_directory_is_sticky() { return false; }
