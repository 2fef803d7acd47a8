// The wait for the save lock on Windows in the waits' order, with the
// other node's handles in this process: a run lets a node that took a
// place for an earlier second (one that asks again and again, as Linux
// does over SMB) take the lock first, for a while of its wait at most, and
// its looks for such places leave them all free.
#include "services/lock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "tests/test_directory.h"

namespace {

HANDLE open_lock_file() {
  return CreateFileW(L"Status.Lck", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_ALWAYS, 0, nullptr);
}

OVERLAPPED at_byte(std::int64_t start) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(start & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(start) >> 32);
  return at;
}

bool lock_range(HANDLE file, std::int64_t start, DWORD length) {
  OVERLAPPED at = at_byte(start);
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0, &at) != 0;
}

void unlock_range(HANDLE file, std::int64_t start, DWORD length) {
  OVERLAPPED at = at_byte(start);
  UnlockFileEx(file, 0, length, 0, &at);
}

// Place 7 of the row of the second seconds_ago before now: 1 MiB into the
// lock file, 16 bytes a second, in a ring of 128 rows. Literals of its
// own, so that a place the tools look for elsewhere is not found.
std::int64_t place_from(long seconds_ago) {
  auto second = static_cast<std::int64_t>(std::time(nullptr)) - seconds_ago;
  return (1 << 20) + (second % 128) * 16 + 7;
}

bool never_give_up() { return false; }

TEST(WindowsWaitOrder, ARunLetsAnEarlierPlaceTakeTheLockFirstForAWhileAndLeavesThePlacesFree) {
  struct Case {
    const char* what;
    long place_seconds_ago;
    const char* limit;       // VELL_LOCK_WAIT
    bool place_let_go;       // by the other node, a while after its lock
    int lock_free_a_while;   // after the other node's lock was let go: 1, 0, or -1 not looked at
  };
  const Case cases[] = {
      {"a place from 5 s before", 5, "60", true, 1},
      {"a place past the longest wait", 70, "60", true, 0},
      {"a place never let go, a longest wait of 4 s", 5, "4", false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    write_file("Status.Dat", "record");
    _putenv_s("VELL_LOCK_WAIT", c.limit);
    HANDLE other = open_lock_file();
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    std::int64_t place = place_from(c.place_seconds_ago);
    ASSERT_TRUE(lock_range(other, 0, 1));
    ASSERT_TRUE(lock_range(other, place, 1));
    // The other node lets go of the lock once the run waits, and of its
    // place a while later; meanwhile a third node looks whether the lock
    // is free.
    bool free_a_while = false;
    std::thread other_node([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      unlock_range(other, 0, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      HANDLE third = open_lock_file();
      free_a_while = third != INVALID_HANDLE_VALUE && lock_range(third, 0, 1);
      if (free_a_while) unlock_range(third, 0, 1);
      if (third != INVALID_HANDLE_VALUE) CloseHandle(third);
      if (c.place_let_go) unlock_range(other, place, 1);
    });
    SaveLockOutcome outcome = take_save_lock("Status.Lck", "Status.Dat", never_give_up);
    other_node.join();
    EXPECT_EQ(outcome.failure, 0);
    EXPECT_TRUE(outcome.taken) << "the run never took the lock";
    if (c.lock_free_a_while >= 0) {
      EXPECT_EQ(free_a_while, c.lock_free_a_while == 1) << "the lock free a while after the other node let go";
    }
    CloseHandle(other);
    // No look of the run's holds any row of places.
    HANDLE fresh = open_lock_file();
    ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(lock_range(fresh, 1 << 20, 128 * 16)) << "a look of the run's kept the rows";
    CloseHandle(fresh);
    let_go_of_save_lock();
    _putenv_s("VELL_LOCK_WAIT", "");
  }
}

}  // namespace
