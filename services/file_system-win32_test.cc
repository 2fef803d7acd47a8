// The file system on Windows as other programs on the board meet it: the
// board software reading and writing the status file while a tool has it
// open, a program that shares nothing, the letter case, attributes and
// access list of the board's own file after a replacement, and a new file
// that nobody else may open before it has that access list.
#include "services/file_system.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "services/test_directory.h"

namespace {

class WindowsFileSystem : public ::testing::Test {
 protected:
  ScratchDirectory dir;
};

HANDLE open_for(DWORD access, DWORD share) {
  return CreateFileW(L"Status.Dat", access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST_F(WindowsFileSystem, TheBoardMayReadTheStatusFileWhileAToolHasItOpen) {
  write_file("Status.Dat", "record");
  FileHandle tool = kNoFile;
  ASSERT_EQ(open_existing_file("Status.Dat", tool), 0);
  HANDLE board = open_for(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(board, INVALID_HANDLE_VALUE) << GetLastError();
  char bytes[6] = {};
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(board, bytes, sizeof bytes, &n, nullptr));
  EXPECT_EQ(std::string(bytes, n), "record");
  CloseHandle(board);
  EXPECT_EQ(close_handle(tool), 0);
}

TEST_F(WindowsFileSystem, TheBoardMayWriteTheStatusFileWhileAToolHasItOpen) {
  write_file("Status.Dat", "record");
  FileHandle tool = kNoFile;
  ASSERT_EQ(open_existing_file("Status.Dat", tool), 0);
  HANDLE board = open_for(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_NE(board, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(board, "RECORD", 6, &n, nullptr));
  CloseHandle(board);
  EXPECT_EQ(close_handle(tool), 0);
  EXPECT_EQ(read_file("Status.Dat"), "RECORD");
}

TEST_F(WindowsFileSystem, AProgramThatSharesNothingGives5AndTheStatusFileStaysWhole) {
  write_file("Status.Dat", "old record");
  write_file("Status.Tmp", "new record");
  // Shares reading only: no open for writing, no replacement.
  HANDLE other = open_for(GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  FileHandle tool = kNoFile;
  EXPECT_EQ(open_existing_file("Status.Dat", tool), 5);
  EXPECT_EQ(replace_file_in_one_step("Status.Tmp", "Status.Dat"), 5);
  CloseHandle(other);
  EXPECT_EQ(read_file("Status.Dat"), "old record");
  EXPECT_EQ(read_file("Status.Tmp"), "new record");
}

using Clock = std::chrono::steady_clock;

// How long the file system's calls wait for a file that another program
// holds.
constexpr auto kBusyWait = std::chrono::milliseconds(5000);

// call, while another program holds the file through other and lets go of
// it hold_ms after the call began: its result in result. False where that
// tells nothing: the call failed and the test's own thread let go only
// after the call's wait was over, as on a busy machine it may.
bool call_against_hold(HANDLE other, DWORD hold_ms, const std::function<std::uint16_t()>& call,
                       std::uint16_t& result) {
  Clock::time_point started = Clock::now();
  Clock::time_point let_go;
  std::thread hold([&] {
    std::this_thread::sleep_until(started + std::chrono::milliseconds(hold_ms));
    CloseHandle(other);
    let_go = Clock::now();
  });
  result = call();
  hold.join();
  return result == 0 || let_go - started < kBusyWait - std::chrono::milliseconds(100);
}

// Another program that lets go of the file within the wait, after hold_ms:
// one that writes it, sharing reading only, holds up the open; the board
// software reading it, sharing all but deletion, holds up the replacement.
void expect_hold_waited_out(DWORD hold_ms) {
  write_file("Status.Dat", "old record");
  write_file("Status.Tmp", "new record");
  std::uint16_t opened = 0;
  std::uint16_t closed = 0;
  bool told = false;
  for (int tries = 0; tries < 3 && !told; ++tries) {
    HANDLE writer = open_for(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    told = call_against_hold(writer, hold_ms, [&closed] {
      FileHandle tool = kNoFile;
      std::uint16_t failure = open_existing_file("Status.Dat", tool);
      if (tool != kNoFile) closed = close_handle(tool);
      return failure;
    }, opened);
  }
  ASSERT_TRUE(told) << "the test never let go of the file within the wait";
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(closed, 0);
  std::uint16_t replaced = 0;
  told = false;
  for (int tries = 0; tries < 3 && !told; ++tries) {
    HANDLE reader = open_for(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    told = call_against_hold(reader, hold_ms, [] { return replace_file_in_one_step("Status.Tmp", "Status.Dat"); },
                             replaced);
  }
  ASSERT_TRUE(told) << "the test never let go of the file within the wait";
  EXPECT_EQ(replaced, 0);
  EXPECT_EQ(read_file("Status.Dat"), "new record");
}

TEST_F(WindowsFileSystem, AHoldThatEndsWithinTheWaitIsWaitedOut) { expect_hold_waited_out(300); }

// The wait lasts a few seconds, not a moment: a hold of three seconds is
// still waited out, at the open and at the replacement.
TEST_F(WindowsFileSystem, AHoldOfThreeSecondsIsStillWaitedOut) { expect_hold_waited_out(3000); }

// What time does not mend is reported at once, never waited on: a status
// file that is missing, a directory under its name, a replacement whose new
// file is missing. Were any of them waited on, the file that appears under
// the name meanwhile would be opened or put in place.
TEST_F(WindowsFileSystem, AMissingFileOrADirectoryIsReportedAtOnceNotWaitedOn) {
  struct Case {
    const char* what;
    void (*before)();  // what the name stands for when the call starts
    void (*after)();   // a moment later: a status file under the name
    std::uint16_t (*call)();
    std::uint16_t number;
  };
  const Case cases[] = {
      {"open of a missing file", [] {}, [] { write_file("Status.Dat", "record"); },
       [] {
         FileHandle tool = kNoFile;
         std::uint16_t failure = open_existing_file("Status.Dat", tool);
         if (tool != kNoFile) close_handle(tool);
         return failure;
       },
       2},
      {"open of a directory", [] { CreateDirectoryW(L"Status.Dat", nullptr); },
       [] {
         RemoveDirectoryW(L"Status.Dat");
         write_file("Status.Dat", "record");
       },
       [] {
         FileHandle tool = kNoFile;
         std::uint16_t failure = open_existing_file("Status.Dat", tool);
         if (tool != kNoFile) close_handle(tool);
         return failure;
       },
       5},
      {"replacement by a missing file", [] { write_file("Status.Dat", "old record"); },
       [] { write_file("Status.Tmp", "new record"); },
       [] { return replace_file_in_one_step("Status.Tmp", "Status.Dat"); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileW(L"Status.Tmp");
    DeleteFileW(L"Status.Dat");
    RemoveDirectoryW(L"Status.Dat");
    c.before();
    // A second later: well after the call's first look, however busy the
    // machine, and well within the wait that the call must not make.
    std::thread later([&c] {
      Sleep(1000);
      c.after();
    });
    EXPECT_EQ(c.call(), c.number);
    later.join();
  }
}

TEST_F(WindowsFileSystem, TheReplacementKeepsTheBoardsLetterCaseAndAttributes) {
  write_file("STATUS.DAT", "old record");
  SetFileAttributesW(L"STATUS.DAT", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  FileHandle old_file = kNoFile;
  ASSERT_EQ(open_existing_file("Status.Dat", old_file), 0);
  FileAccess access;
  EXPECT_EQ(read_file_access(old_file, access), 0);
  EXPECT_EQ(close_handle(old_file), 0);
  FileHandle new_file = kNoFile;
  ASSERT_EQ(create_new_file("Status.Tmp", new_file), 0);
  EXPECT_EQ(give_file_access(new_file, access), 0);
  std::size_t done = 0;
  EXPECT_EQ(write_bytes(new_file, "new record", 10, done), 0);
  EXPECT_EQ(flush_bytes(new_file), 0);
  EXPECT_EQ(close_handle(new_file), 0);
  EXPECT_EQ(replace_file_in_one_step("Status.Tmp", "Status.Dat"), 0);
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(L"Status.Dat", &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  EXPECT_EQ(std::wstring(found.cFileName), L"STATUS.DAT");
  EXPECT_NE(found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(read_file("STATUS.DAT"), "new record");
  EXPECT_EQ(GetFileAttributesW(L"Status.Tmp"), INVALID_FILE_ATTRIBUTES);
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
  wchar_t* text = nullptr;
  std::wstring result = L"(unconvertible)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    result = text;
    LocalFree(text);
  }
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

TEST_F(WindowsFileSystem, NobodyElseMayOpenStatusTmpWhileTheToolHasIt) {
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

TEST_F(WindowsFileSystem, StatusTmpHasTheOldFilesAccessListBeforeTheReplacement) {
  write_file("Status.Dat", "old record");
  give_boards_list(L"Status.Dat");
  std::wstring boards = access_list_of(L"Status.Dat");
  write_file("Fresh", "");
  if (boards == access_list_of(L"Fresh")) {
    GTEST_SKIP() << "this system keeps no access list that a program gives a file (wine)";
  }
  FileAccess access = access_of_status_file();
  FileHandle new_file = kNoFile;
  ASSERT_EQ(create_new_file("Status.Tmp", new_file), 0);
  EXPECT_EQ(give_file_access(new_file, access), 0);
  EXPECT_EQ(access_list_of(L"Status.Tmp"), boards) << "the access list came too late";
  std::size_t done = 0;
  EXPECT_EQ(write_bytes(new_file, "new record", 10, done), 0);
  EXPECT_EQ(close_handle(new_file), 0);
  EXPECT_EQ(replace_file_in_one_step("Status.Tmp", "Status.Dat"), 0);
  EXPECT_EQ(access_list_of(L"Status.Dat"), boards);
  EXPECT_EQ(read_file("Status.Dat"), "new record");
}

TEST_F(WindowsFileSystem, AnAccessListThatCannotBeGivenFailsTheStep) {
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

}  // namespace
