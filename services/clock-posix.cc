#include "services/clock.h"

#include <sys/time.h>

#include <ctime>

// A 32-bit system's build must have a 64-bit time too (CMakeLists.txt),
// or the clock fails in 2038.
static_assert(sizeof(time_t) == 8, "build with _TIME_BITS=64");

ClockReading read_system_clock() {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  return {static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
          static_cast<unsigned>(local.tm_sec), static_cast<unsigned>(now.tv_usec / 10000)};
}
