// The random numbers behind the banner's colours: a 32-bit linear
// congruential generator seeded from the time of day.
#pragma once

#include <cstdint>

#include "services/clock.h"

extern std::uint32_t random_seed;

// Where seed_random_from_clock reads the time: the system clock, or a
// fixed reading for a repeatable run.
extern ClockReading (*read_clock)();

// The seed that a clock reading gives.
std::uint32_t seed_for_time(unsigned hour, unsigned minute, unsigned second, unsigned hundredths);

// Sets random_seed from the local time of day.
void seed_random_from_clock();

// A number from 0 to n - 1 (0 when n is 0); the seed moves on either way.
std::uint16_t random_below(std::uint16_t n);
