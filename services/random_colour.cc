/*
 * Keeps one global 32-bit state, packed from a clock reading and advanced by each draw, so equal
 * seeds give equal sequences.
 */
#include "services/random_colour.h"

std::uint32_t random_seed = 0;
ClockReading (*read_clock)() = read_system_clock;

std::uint32_t seed_for_time(unsigned hour, unsigned minute, unsigned second, unsigned hundredths) {
  return (second * 256u + hundredths) << 16 | (hour * 256u + minute);
}

void seed_random_from_clock() {
  ClockReading now = read_clock();
  random_seed = seed_for_time(now.hour, now.minute, now.second, now.hundredths);
}

std::uint16_t random_below(std::uint16_t n) {
  random_seed = random_seed * 134775813u + 1u;
  if (n == 0) return 0;
  // The high half, because the low bits of such a generator repeat after short periods.
  return static_cast<std::uint16_t>((random_seed >> 16) % n);
}
