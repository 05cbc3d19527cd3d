/*
 * Reads the steady clock in raw ticks and converts to seconds on the way out; stamps stay in
 * ticks.
 */
#include "platform/clocks.h"

#include <chrono>

namespace
{
using clock_type = std::chrono::steady_clock;

int64_t now_ticks() { return clock_type::now().time_since_epoch().count(); }

constexpr double seconds_per_tick =
    static_cast<double>(clock_type::period::num) / static_cast<double>(clock_type::period::den);
} // namespace

double time_in_seconds() { return static_cast<double>(now_ticks()) * seconds_per_tick; }

void timer_start(int64_t* stamp) { *stamp = now_ticks(); }

// Subtracting whole ticks before scaling keeps short intervals precise.
double timer_elapsed(const int64_t* stamp) { return static_cast<double>(now_ticks() - *stamp) * seconds_per_tick; }
