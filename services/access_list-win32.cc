// Access lists on Windows: the file's discretionary access list, copied by
// handle from the old file onto the new one.
#include "services/access_list.h"
#include "services/access_list-win32.h"

#include <windows.h>
#include <aclapi.h>

#include "services/error_numbers.h"

namespace {

HANDLE handle_of(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// The failures that say a file system keeps no access lists, as opposed to
// a refusal of this file.
bool not_supported_here(DWORD code) {
  return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_PARAMETER ||
         code == ERROR_CALL_NOT_IMPLEMENTED;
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

}  // namespace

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
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  if ((control & SE_DACL_PROTECTED) != 0 || has_entries_of_its_own(dacl)) {
    list.assign(static_cast<const char*>(descriptor), GetSecurityDescriptorLength(descriptor));
  }
  LocalFree(descriptor);
  return 0;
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

// By handle, onto a file just made: Status.Tmp, made with the list already
// (create_new_file), or the lock file.
std::uint16_t give_access_list(FileHandle handle, const FileAccess& access, const FileAccess&) {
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

// On Windows the list is given as the status file has it: its entries'
// rights are not narrowed here.
void keep_only_writers(FileAccess&) {}
