// A file's identity on Windows: the volume's serial number and the file
// index, with its size and its change time.
#include "services/file_identity.h"

#include <windows.h>

#include "services/error_numbers.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::uint16_t last_failure() { return error_number_for(static_cast<int>(GetLastError()), IoDirection::read); }

}  // namespace

std::uint16_t read_file_identity(FileHandle handle, FileIdentity& identity) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandle(h, &info) ||
      !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    return last_failure();
  }
  identity.volume = info.dwVolumeSerialNumber;
  identity.number = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  identity.changed = basic.ChangeTime.QuadPart;
  identity.changed_fraction = 0;
  return 0;
}

// The look by the handle. Here the new file is closed before the rename
// (new_file_stays_open_through_its_rename), and the identity that the
// look by its name then is compared with is taken by its name as well.
std::uint16_t read_file_identity_from_server(FileHandle handle, FileIdentity& identity) {
  return read_file_identity(handle, identity);
}

// Opened for its attributes alone, sharing everything: no other program
// is kept from the file meanwhile.
std::uint16_t read_named_identity(const std::string& name, FileIdentity& identity) {
  HANDLE h = CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_failure();
  std::uint16_t failed = read_file_identity(reinterpret_cast<FileHandle>(h), identity);
  CloseHandle(h);
  return failed;
}

// The opening by name above asks the server already.
std::uint16_t read_named_identity_from_server(const std::string& name, FileIdentity& identity) {
  return read_named_identity(name, identity);
}

// The volume's serial number tells nothing of where the volume is.
bool on_local_disk(const FileIdentity&) { return false; }
