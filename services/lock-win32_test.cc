// The save lock on Windows through the seam, for what wine does not show
// of another node's run: a lock file that another node has just made is
// refused to this one until it has its access, and one that another program
// holds without sharing, are tried again as a lock that is held is.
#include "services/lock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/test_directory.h"

namespace {

// What keeps the lock file from being opened for a while: a directory of
// its name, which Windows refuses to open as a file, or a handle that
// shares nothing (a backup program, a virus scanner).
struct Refusal {
  const char* what;
  bool (*begin)();
  void (*end)();
};

HANDLE unshared = INVALID_HANDLE_VALUE;

const Refusal kRefusals[] = {
    {"a directory of its name", [] { return CreateDirectoryW(L"Status.Lck", nullptr) != 0; },
     [] { RemoveDirectoryW(L"Status.Lck"); }},
    {"held by another program without sharing",
     [] {
       write_file("Status.Lck", "");
       unshared = CreateFileW(L"Status.Lck", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
       return unshared != INVALID_HANDLE_VALUE;
     },
     [] { CloseHandle(unshared); }},
};

const Refusal* refusal = nullptr;
int looks_at_the_break = 0;

// The first look at the break key, which comes with the first try again,
// ends the refusal.
bool end_the_refusal() {
  if (++looks_at_the_break == 1) refusal->end();
  return false;
}

TEST(WindowsSaveLock, ALockFileRefusedForAWhileIsTriedAgainAndTaken) {
  for (const Refusal& tried : kRefusals) {
    SCOPED_TRACE(tried.what);
    ScratchDirectory dir;
    write_file("Status.Dat", "record");
    refusal = &tried;
    ASSERT_TRUE(tried.begin());
    looks_at_the_break = 0;
    EXPECT_EQ(take_save_lock("Status.Lck", "Status.Dat", end_the_refusal).failure, 0);
    EXPECT_GE(looks_at_the_break, 1) << "the refusal was not tried again";
    // The lock is held: another node's try fails.
    HANDLE other = CreateFileW(L"Status.Lck", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE) << "no lock file";
    if (other != INVALID_HANDLE_VALUE) {
      OVERLAPPED first_byte{};
      EXPECT_FALSE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first_byte));
      CloseHandle(other);
    }
    let_go_of_save_lock();
  }
}

}  // namespace
