// Waiting in the end-to-end tests: for a while, or until something holds,
// always within a bound.
#pragma once

#include <chrono>
#include <functional>

// Waits that long.
void pause_ms(int ms);

// Waits until condition holds, looking every few milliseconds; false after
// timeout_ms.
bool wait_for(const std::function<bool()>& condition, int timeout_ms = 30000);

// The milliseconds since the time since.
int elapsed_ms(std::chrono::steady_clock::time_point since);
