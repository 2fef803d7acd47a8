/*
 * Reads local time, cutting milliseconds down to hundredths: 987 becomes 98.
 */
#include "services/clock.h"

#include <windows.h>

ClockReading read_system_clock() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wHour, now.wMinute, now.wSecond, static_cast<unsigned>(now.wMilliseconds / 10)};
}
