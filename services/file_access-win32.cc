// The access of a file on Windows: the attributes that a replacement
// carries over, and the file's discretionary access list, copied by handle
// from the old file onto the new one.
#include "services/file_access.h"
#include "services/file_access-win32.h"

#include <windows.h>
#include <aclapi.h>

#include "services/error_numbers.h"
#include "services/file_handles-win32.h"

namespace {

// The file attributes that a replacement carries over.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

HANDLE handle_of(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

std::uint16_t last_failure(IoDirection direction) {
  return error_number_for(static_cast<int>(GetLastError()), direction);
}

// Whether the list has entries of its own, beside those inherited from the
// directory: a list of inherited entries alone is what a new file in the
// same directory has already.
bool has_entries_of_its_own(PACL list) {
  if (list == nullptr) return true;  // no list at all: everyone may do anything
  for (DWORD i = 0; i < list->AceCount; ++i) {
    ACE_HEADER* entry = nullptr;
    if (GetAce(list, i, reinterpret_cast<void**>(&entry)) && (entry->AceFlags & INHERITED_ACE) == 0) return true;
  }
  return false;
}

// The list is kept as the bytes of a self-relative security descriptor that
// holds it, with its protection from the directory's entries.
std::uint16_t read_access_list(FileHandle handle, std::string& list) {
  list.clear();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  DWORD code = GetSecurityInfo(handle_of(handle), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                               &dacl, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) {
    return not_supported_here(code) ? 0 : error_number_for(static_cast<int>(code), IoDirection::read);
  }
  if (descriptor_is_the_files_own(descriptor)) {
    list.assign(static_cast<const char*>(descriptor), GetSecurityDescriptorLength(descriptor));
  }
  LocalFree(descriptor);
  return 0;
}

// By handle, onto a file just made: Status.Tmp, made with the list already
// (create_new_file), or the lock file.
std::uint16_t give_access_list(FileHandle handle, const FileAccess& access) {
  if (access.access_list.empty()) return 0;
  auto* descriptor = const_cast<char*>(access.access_list.data());
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
      !GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    return error_number_for(static_cast<int>(GetLastError()), IoDirection::write);
  }
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                                               ? PROTECTED_DACL_SECURITY_INFORMATION
                                                               : UNPROTECTED_DACL_SECURITY_INFORMATION);
  DWORD code = SetSecurityInfo(handle_of(handle), SE_FILE_OBJECT, what, nullptr, nullptr, present ? dacl : nullptr,
                               nullptr);
  if (code != ERROR_SUCCESS && !not_supported_here(code)) {
    return error_number_for(static_cast<int>(code), IoDirection::write);
  }
  return 0;
}

}  // namespace

// A list protected from the directory's entries is the file's own even
// with no entries at all: no one but the owner and the administrators may
// use the file, which the directory's list would not keep.
bool list_is_the_files_own(SECURITY_DESCRIPTOR_CONTROL control, PACL list) {
  return (control & SE_DACL_PROTECTED) != 0 || has_entries_of_its_own(list);
}

bool descriptor_is_the_files_own(PSECURITY_DESCRIPTOR descriptor) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  if (!GetSecurityDescriptorControl(descriptor, &control, &revision) ||
      !GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted)) {
    return false;
  }
  return list_is_the_files_own(control, present ? list : nullptr);
}

SECURITY_ATTRIBUTES security_for_new_file(const FileAccess& access) {
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof security;
  security.bInheritHandle = FALSE;
  if (access.known && !access.access_list.empty()) {
    security.lpSecurityDescriptor = const_cast<char*>(access.access_list.data());
  }
  return security;
}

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
  return give_access_list(handle, access);
}

// On Windows the list is given as the status file has it: its entries'
// rights are not narrowed here.
void keep_only_writers(FileAccess&) {}
