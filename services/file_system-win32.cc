// The file system on Windows: file handles opened with share modes that let
// the board software read the status file while a tool runs, ReplaceFileW
// for the one-step replacement, and a byte-range lock for the save lock.
// Names are in the system's ANSI code page, as the C run-time gives the
// parameters.
#include "services/file_system.h"

#include <windows.h>
#include <aclapi.h>

#include <vector>

#include "services/error_numbers.h"

namespace {

// Everyone may read and write the status file while it is open here, and
// rename or delete it: the board software goes on reading it, and another
// node's save may replace it under a handle that is still open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The save lock is one byte far beyond the end of the status file: a lock
// there keeps no reader from the record itself.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr int kLockPollMs = 10;
// The file attributes that a replacement carries over.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

HANDLE lock_handle = INVALID_HANDLE_VALUE;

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

struct FileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  bool operator==(const FileIdentity&) const = default;
};

bool identity_of(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

HANDLE open_for_lock(const std::wstring& name) {
  return CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Whether the name still stands for the file of that handle: a save that
// held the lock before may have put a new file in its place meanwhile.
bool still_named(const std::wstring& name, HANDLE locked) {
  HANDLE now = open_for_lock(name);
  if (now == INVALID_HANDLE_VALUE) return false;
  FileIdentity a, b;
  bool same = identity_of(locked, a) && identity_of(now, b) && a == b;
  CloseHandle(now);
  return same;
}

void drop_lock_handle() {
  if (lock_handle == INVALID_HANDLE_VALUE) return;
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  UnlockFileEx(lock_handle, 0, 1, 0, &at);
  CloseHandle(lock_handle);
  lock_handle = INVALID_HANDLE_VALUE;
}

// The name the file system shows for name: the letter case of the board's
// own file, which a replacement keeps.
std::wstring name_on_disk(const std::wstring& name) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(name.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return name;
  FindClose(search);
  std::size_t slash = name.find_last_of(L"\\/");
  std::wstring directory = slash == std::wstring::npos ? L"" : name.substr(0, slash + 1);
  return directory + found.cFileName;
}

}  // namespace

std::uint16_t open_existing_file(const std::string& name, FileHandle& handle) {
  HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_failure(IoDirection::read);
  // A device or a pipe under the name is no status file.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return error_number::access_denied;
  }
  handle = reinterpret_cast<FileHandle>(h);
  return 0;
}

std::uint16_t create_new_file(const std::string& name, FileHandle& handle) {
  std::wstring wide_name = wide(name);
  if (!DeleteFileW(wide_name.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return last_failure(IoDirection::write);
  }
  // WRITE_DAC and READ_CONTROL: the new file takes the old one's access.
  HANDLE h = CreateFileW(wide_name.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC | READ_CONTROL,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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

// ReplaceFileW keeps the old file's name, attributes and security; where
// the file system cannot do it, or there is no old file, a rename that
// replaces, written through to the device.
std::uint16_t replace_file_in_one_step(const std::string& from, const std::string& to) {
  std::wstring replacement = wide(from);
  std::wstring replaced = name_on_disk(wide(to));
  if (ReplaceFileW(replaced.c_str(), replacement.c_str(), nullptr, 0, nullptr, nullptr)) return 0;
  DWORD code = GetLastError();
  if (!not_supported_here(code) && code != ERROR_FILE_NOT_FOUND) {
    return error_number_for(static_cast<int>(code), IoDirection::write);
  }
  if (MoveFileExW(replacement.c_str(), replaced.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  return last_failure(IoDirection::write);
}

// Windows' file systems do not tell names apart by letter case: the exact
// name has found the file already, if there is one.
bool find_name_ignoring_case(const std::string&, std::string&) { return false; }

std::uint16_t read_file_access(FileHandle handle, FileAccess& access) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(handle_of(handle), FileBasicInfo, &basic, sizeof basic)) {
    return last_failure(IoDirection::read);
  }
  access.known = true;
  access.mode = basic.FileAttributes & kKeptAttributes;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  DWORD code = GetSecurityInfo(handle_of(handle), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                               &dacl, nullptr, &descriptor);
  if (code == ERROR_SUCCESS) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    // The first byte tells whether the list is protected from the
    // directory's inherited entries; the rest is the list itself.
    access.access_list.assign(1, (control & SE_DACL_PROTECTED) != 0 ? 'P' : 'I');
    if (dacl != nullptr) access.access_list.append(reinterpret_cast<const char*>(dacl), dacl->AclSize);
    LocalFree(descriptor);
  } else if (!not_supported_here(code)) {
    return error_number_for(static_cast<int>(code), IoDirection::read);
  }
  return 0;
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
  if (access.access_list.size() <= 1) return 0;
  std::vector<char> list(access.access_list.begin() + 1, access.access_list.end());
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | (access.access_list[0] == 'P'
                                                               ? PROTECTED_DACL_SECURITY_INFORMATION
                                                               : UNPROTECTED_DACL_SECURITY_INFORMATION);
  DWORD code = SetSecurityInfo(handle_of(handle), SE_FILE_OBJECT, what, nullptr, nullptr,
                               reinterpret_cast<PACL>(list.data()), nullptr);
  if (code != ERROR_SUCCESS && !not_supported_here(code)) {
    return error_number_for(static_cast<int>(code), IoDirection::write);
  }
  return 0;
}

// The lock is on the status file itself, so that it serialises the nodes
// of a board on a network drive too. A node that got the lock on a file
// that another node's save has replaced meanwhile takes it anew on the file
// that now bears the name.
std::uint16_t lock_board_directory(const std::string& guarded_name, bool (*give_up)()) {
  std::wstring name = wide(guarded_name);
  drop_lock_handle();
  for (;;) {
    HANDLE h = open_for_lock(name);
    if (h == INVALID_HANDLE_VALUE) {
      // With no file of that name there is nothing to guard; the save's
      // own open tells why.
      return 0;
    }
    for (;;) {
      OVERLAPPED at{};
      at.OffsetHigh = kLockOffsetHigh;
      if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) break;
      DWORD code = GetLastError();
      if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
        CloseHandle(h);
        // A file system without locks: the run goes on without one.
        return not_supported_here(code) ? 0 : error_number_for(static_cast<int>(code), IoDirection::other);
      }
      if (give_up()) {
        CloseHandle(h);
        return 0;
      }
      Sleep(kLockPollMs);
    }
    lock_handle = h;
    if (still_named(name, h)) return 0;
    drop_lock_handle();
  }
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

void unlock_board_directory() { drop_lock_handle(); }
