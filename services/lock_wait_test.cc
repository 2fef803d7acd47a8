#include "services/lock_wait.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The operator's VELL_LOCK_WAIT shortens the longest wait to a whole number
// of seconds; anything else, and a longer one, leaves it at its default.
TEST(LockWaitLimit, IsTheOperatorsWholeSecondsUpToTheLongestWait) {
  struct Case {
    const char* setting;
    long ms;
  };
  const Case cases[] = {
      {"VELL_LOCK_WAIT=2", 2000},   {"VELL_LOCK_WAIT=1", 1000},  {"VELL_LOCK_WAIT=60", 60000},
      {"VELL_LOCK_WAIT=61", 60000}, {"VELL_LOCK_WAIT=0", 60000}, {"VELL_LOCK_WAIT=-5", 60000},
      {"VELL_LOCK_WAIT=2s", 60000}, {"VELL_LOCK_WAIT=", 60000},  {"VELL_LOCK_WAIT=99999999999999999999", 60000},
      {"VELL_LOCK_WAIT= 5", 60000}, {"VELL_LOCK_WAIT=+5", 60000}, {"VELL_LOCK_WAIT=5 ", 60000},
      {"VELL_LOCK_WAIT=05", 5000},  {"VELL_LOCK_WAIT=0x10", 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    static std::string setting;  // putenv keeps the string itself
    setting = c.setting;
    putenv(setting.data());
    EXPECT_EQ(lock_wait_limit_ms(), c.ms);
  }
  static std::string cleared = "VELL_LOCK_WAIT=";
  putenv(cleared.data());
}

// A wait that did not fail tells the save whether it holds the lock, and
// tells a wait given up by its longest wait apart from a refused lock file.
TEST(LockWaitOutcome, TellsTheLockTakenAndTheLongestWaitApart) {
  struct Case {
    LockWait end;
    bool taken;
    std::uint16_t failure;
    bool timed_out;
  };
  const Case cases[] = {
      {LockWait::held, true, 0, false},
      {LockWait::given_up, false, 0, false},
      {LockWait::timed_out, false, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.end));
    SaveLockOutcome outcome = outcome_of_wait(c.end);
    EXPECT_EQ(outcome.taken, c.taken);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.wait_timed_out, c.timed_out);
  }
}

}  // namespace
