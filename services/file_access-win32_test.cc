// The access list of Status.Tmp on Windows: made with the old file's from
// the start, open to nobody else meanwhile, the old file's after the
// replacement, and a list that cannot be given failing its step.
#include "services/file_access-win32.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "services/file_system.h"
#include "tests/test_directory.h"

namespace {

class WindowsAccessList : public ::testing::Test {
 protected:
  ScratchDirectory dir;
};

// The access list of a security descriptor, in the security descriptor
// language: its entries and whether it is protected from the directory's.
std::wstring sddl_of(PSECURITY_DESCRIPTOR descriptor) {
  wchar_t* text = nullptr;
  std::wstring result = L"(unconvertible)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    result = text;
    LocalFree(text);
  }
  return result;
}

// The access list of the file of that name, in the security descriptor
// language: its entries and whether it is protected from the directory's.
std::wstring access_list_of(const wchar_t* name) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL list = nullptr;
  if (GetNamedSecurityInfoW(name, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return L"(unreadable)";
  }
  std::wstring result = sddl_of(descriptor);
  LocalFree(descriptor);
  return result;
}

// The user the tests run as, in the security descriptor language.
std::wstring current_user() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  char buffer[256];
  DWORD size = 0;
  std::wstring result;
  wchar_t* text = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
    result = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return result;
}

// An access list of the board's own, protected from the directory's: full
// access for the system and the user alone, where a new file in the
// directory lets everyone read it.
void give_boards_list(const wchar_t* name) {
  std::wstring user = current_user();
  ASSERT_FALSE(user.empty());
  std::wstring boards_list = L"D:P(A;;FA;;;SY)(A;;FA;;;" + user + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(boards_list.c_str(), SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted);
  EXPECT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(name), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, list, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(descriptor);
}

FileAccess access_of_status_file() {
  FileHandle old_file = kNoFile;
  FileAccess access;
  EXPECT_EQ(open_existing_file("Status.Dat", old_file), 0);
  EXPECT_EQ(read_file_access(old_file, access), 0);
  EXPECT_EQ(close_handle(old_file), 0);
  return access;
}

TEST_F(WindowsAccessList, NobodyElseMayOpenStatusTmpWhileTheToolHasIt) {
  // Until it has the old file's access list it has the directory's; a
  // handle opened meanwhile, even to read, would outlive the replacement.
  FileHandle new_file = kNoFile;
  ASSERT_EQ(create_new_file("Status.Tmp", new_file), 0);
  HANDLE other = CreateFileW(L"Status.Tmp", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "another program opened Status.Tmp";
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  EXPECT_EQ(close_handle(new_file), 0);
}

TEST_F(WindowsAccessList, StatusTmpHasTheOldFilesAccessListBeforeTheReplacement) {
  write_file("Status.Dat", "old record");
  give_boards_list(L"Status.Dat");
  std::wstring boards = access_list_of(L"Status.Dat");
  write_file("Fresh", "");
  if (boards == access_list_of(L"Fresh")) {
    GTEST_SKIP() << "this system keeps no access list that a program gives a file (wine)";
  }
  FileAccess access = access_of_status_file();
  FileHandle new_file = kNoFile;
  ASSERT_EQ(create_new_file("Status.Tmp", new_file, access), 0);
  EXPECT_EQ(access_list_of(L"Status.Tmp"), boards) << "made with another access list";
  EXPECT_EQ(give_file_access(new_file, access), 0);
  EXPECT_EQ(access_list_of(L"Status.Tmp"), boards) << "the access list came too late";
  std::size_t done = 0;
  EXPECT_EQ(write_bytes(new_file, "new record", 10, done), 0);
  EXPECT_EQ(close_handle(new_file), 0);
  EXPECT_EQ(replace_file_in_one_step("Status.Tmp", "Status.Dat"), 0);
  EXPECT_EQ(access_list_of(L"Status.Dat"), boards);
  EXPECT_EQ(read_file("Status.Dat"), "new record");
}

TEST_F(WindowsAccessList, AnAccessListThatCannotBeGivenFailsTheStep) {
  write_file("Status.Dat", "old record");
  give_boards_list(L"Status.Dat");
  FileAccess access = access_of_status_file();
  ASSERT_FALSE(access.access_list.empty()) << "the status file's own access list was not read";
  // A handle that may not change the file's access list.
  HANDLE plain = CreateFileW(L"Status.Tmp", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  EXPECT_EQ(give_file_access(reinterpret_cast<FileHandle>(plain), access), 5);
  CloseHandle(plain);
}


// The security that Status.Tmp is made with is the old file's own access
// list (with its protection from the directory's): never for an instant
// the directory's. Under wine a file keeps no list that a program gives it, so
// only the descriptor handed to the creation can be looked at there.
TEST_F(WindowsAccessList, StatusTmpIsMadeWithTheOldFilesAccessList) {
  write_file("Status.Dat", "old record");
  give_boards_list(L"Status.Dat");
  FileAccess access = access_of_status_file();
  SECURITY_ATTRIBUTES security = security_for_new_file(access);
  EXPECT_EQ(security.nLength, sizeof security);
  EXPECT_FALSE(security.bInheritHandle);
  ASSERT_NE(security.lpSecurityDescriptor, nullptr) << "made with the directory's access list";
  EXPECT_EQ(sddl_of(security.lpSecurityDescriptor), access_list_of(L"Status.Dat"));
  // A board file with no list of its own had the directory's, and so does
  // the new one.
  write_file("Fresh", "");
  FileHandle fresh = kNoFile;
  ASSERT_EQ(open_existing_file("Fresh", fresh), 0);
  FileAccess fresh_access;
  EXPECT_EQ(read_file_access(fresh, fresh_access), 0);
  EXPECT_EQ(close_handle(fresh), 0);
  if (fresh_access.access_list.empty()) {
    EXPECT_EQ(security_for_new_file(fresh_access).lpSecurityDescriptor, nullptr);
  }
  EXPECT_EQ(security_for_new_file(FileAccess{}).lpSecurityDescriptor, nullptr);
}

// Which lists a new file is given, from a descriptor's list and control
// flags as the system reads them off the old file.
TEST(WindowsOwnAccessList, AProtectedListIsTheFilesOwnEvenWithoutEntries) {
  struct Case {
    const wchar_t* sddl;
    bool own;
  };
  const Case cases[] = {
      {L"D:P", true},                     // inheritance turned off, no entries: locked down
      {L"D:", false},                     // no entries of its own, open to the directory's
      {L"D:AI(A;ID;FA;;;WD)", false},     // the directory's entries alone
      {L"D:(A;;FA;;;WD)", true},          // an entry of its own
      {L"D:PAI(A;ID;FA;;;WD)", true},     // protected, with entries it once inherited
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sddl, c.sddl + wcslen(c.sddl)));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &descriptor, nullptr))
        << GetLastError();
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted));
    EXPECT_EQ(list_is_the_files_own(control, present ? list : nullptr), c.own);
    // The same from the descriptor, as the save reads it off the old file.
    EXPECT_EQ(descriptor_is_the_files_own(descriptor), c.own);
    LocalFree(descriptor);
  }
  // No list at all: everyone may do anything.
  EXPECT_TRUE(list_is_the_files_own(0, nullptr));
}

}  // namespace
