// Clocks: a seconds clock for load measurement and the interval timers the transport module uses.
// On POSIX the monotonic clock always exists, so the timers need no fallback binding.
#pragma once

#include <cstdint>

// Seconds since an arbitrary fixed origin, from the monotonic clock.
double time_in_seconds();

// Stores the current time in a caller-owned stamp.
void timer_start(int64_t* stamp);

// Seconds since the stamp was stored.
double timer_elapsed(const int64_t* stamp);
