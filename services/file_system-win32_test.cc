// The file system on Windows as other programs on the board meet it: the
// board software reading and writing the status file while a tool has it
// open, a program that shares nothing, the letter case and attributes of
// the board's own file after a replacement. Its access list:
// file_access-win32_test.cc.
#include "services/file_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "services/file_handles-win32.h"
#include "tests/test_directory.h"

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

// A status file that another node is replacing at this instant, deleted
// while a handle on it is still open, refuses an open as an access refused
// with the system's status STATUS_DELETE_PENDING (which wine does not
// give): that is waited out, until the file is there again; a refusal by
// the file's rights is reported at once.
TEST(WindowsOpening, AFileBeingDeletedIsWaitedForAndARefusalIsNot) {
  constexpr LONG kDeletePending = static_cast<LONG>(0xC0000056);
  constexpr LONG kAccessDenied = static_cast<LONG>(0xC0000022);
  struct Case {
    DWORD code;
    LONG status;
    int tries;  // of an opening that these answers hold up twice
  };
  const Case cases[] = {
      {ERROR_ACCESS_DENIED, kDeletePending, 3},
      {ERROR_ACCESS_DENIED, kAccessDenied, 1},
      {ERROR_ACCESS_DENIED, 0, 1},
      {ERROR_SHARING_VIOLATION, 0, 3},
      {ERROR_FILE_NOT_FOUND, kDeletePending, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + ", status " + std::to_string(c.status));
    int tries = 0;
    DWORD result = retried_while_busy([&]() -> DWORD {
      return ++tries <= 2 ? opening_failure(c.code, c.status) : 0;
    }, false);
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(result, c.tries == 3 ? 0 : c.code);
  }
}

// The opening's failure as the system leaves it on the thread: its error
// code and its own status (RtlNtStatusToDosError records the status it
// is given as the thread's last, as a failed call does).
TEST(WindowsOpening, TheFailedOpeningsCodeAndStatusAreTakenTogether) {
  using StatusToError = ULONG(WINAPI*)(LONG);
  const auto status_to_error = reinterpret_cast<StatusToError>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError")));
  ASSERT_NE(status_to_error, nullptr);
  constexpr LONG kDeletePending = static_cast<LONG>(0xC0000056);
  constexpr LONG kAccessDenied = static_cast<LONG>(0xC0000022);
  struct Case {
    DWORD code;
    LONG status;
    DWORD failure;
  };
  const Case cases[] = {
      {ERROR_ACCESS_DENIED, kDeletePending, ERROR_DELETE_PENDING},
      {ERROR_ACCESS_DENIED, kAccessDenied, ERROR_ACCESS_DENIED},
      {ERROR_FILE_NOT_FOUND, kDeletePending, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + ", status " + std::to_string(c.status));
    status_to_error(c.status);
    SetLastError(c.code);
    EXPECT_EQ(last_opening_failure(), c.failure);
  }
}

// The flush of a directory open for reading only, which Windows refuses,
// is no failure; one on a handle that is no longer open is reported.
TEST(WindowsDirectoryFlush, AFlushRefusedOnTheDirectoryIsNoFailureAndABadHandleIs) {
  HANDLE reading = CreateFileW(L".", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(reading, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(flush_failure_of(reading), 0);
  CloseHandle(reading);
  EXPECT_NE(flush_failure_of(reading), 0);
}

// The flush of the board directory comes after the rename: the record is
// saved, so a directory that may not or cannot be flushed is no failure (a
// batch file that tried the run again would count its amount twice); a
// failing device still is.
TEST(WindowsDirectoryFlush, OnlyAFailingDeviceIsReportedAfterTheRename) {
  struct Case {
    DWORD code;
    std::uint16_t reported;
  };
  const Case cases[] = {
      {0, 0},
      {ERROR_ACCESS_DENIED, 0},
      {ERROR_INVALID_FUNCTION, 0},
      {ERROR_NOT_SUPPORTED, 0},
      {ERROR_INVALID_PARAMETER, 0},
      {ERROR_CRC, 154},
      {ERROR_NOT_READY, 152},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(directory_flush_failure(c.code), c.reported);
  }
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

}  // namespace
