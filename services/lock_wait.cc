// What the wait for the save lock does alike on every platform: its longest
// wait, and what the end of a wait means for the run.
#include "services/lock_wait.h"

#include <cstdlib>

#include "services/error_numbers.h"

long lock_wait_limit_ms() {
  const char* asked = std::getenv("VELL_LOCK_WAIT");
  long seconds = kLongestLockWaitSeconds;
  // Digits alone: strtol would also take leading blanks and a sign.
  if (asked != nullptr && *asked >= '0' && *asked <= '9') {
    char* end = nullptr;
    long value = std::strtol(asked, &end, 10);
    if (*end == '\0' && value >= 1 && value <= kLongestLockWaitSeconds) seconds = value;
  }
  return seconds * 1000;
}

SaveLockOutcome outcome_of_wait(LockWait end) {
  SaveLockOutcome outcome;
  outcome.taken = end == LockWait::held;
  outcome.wait_timed_out = end == LockWait::timed_out;
  if (outcome.wait_timed_out) outcome.failure = error_number::access_denied;
  return outcome;
}
