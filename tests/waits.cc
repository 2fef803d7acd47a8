/*
 * Polls against the steady clock, so a change of the system time cannot stretch or cut a wait.
 */
#include "tests/waits.h"

#include <thread>

int elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool wait_for(const std::function<bool()>& condition, int timeout_ms) {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // The condition is tested before the time, so even timeout_ms 0 gives it one look.
  while (!condition()) {
    if (elapsed_ms(start) >= timeout_ms) return false;
    pause_ms(5);
  }
  return true;
}
