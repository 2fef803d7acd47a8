// The local time of day, one implementation per platform.
#pragma once

// A reading of the local time of day.
struct ClockReading {
  unsigned hour, minute, second, hundredths;
};

// The system clock's local time of day, to the hundredth of a second.
ClockReading read_system_clock();
