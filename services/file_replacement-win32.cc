// The one-step replacement of the status file on Windows.
#include "services/file_system.h"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "services/error_numbers.h"
#include "services/file_handles-win32.h"

namespace {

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
