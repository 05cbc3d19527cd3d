/*
 * Turns the time passed since the last round into the number of rounds to run now.
 */
#include "ui/lua_component_timer.h"

#include <algorithm>
#include <cmath>

void LuaTimerSchedule::setInterval(double seconds, double nowMs)
{
    intervalMs_ = std::isfinite(seconds) && seconds > 0.0 ? seconds * 1000.0 : 0.0;
    carryMs_ = 0.0;
    lastTimeMs_ = nowMs;
}

int LuaTimerSchedule::roundsDue(double nowMs, bool blocked)
{
    if (intervalMs_ <= 0.0)
        return 0;
    const double due = lastTimeMs_ + intervalMs_ - carryMs_;
    if (nowMs < due || blocked)
        return 0;
    const double lag = nowMs - due;
    const double periods = std::floor(lag / intervalMs_);
    const int extra = static_cast<int>(std::min(periods, static_cast<double>(maxExtraRounds)));
    lastTimeMs_ = nowMs;
    // With a 10 ms interval from 0, a tick at 45 lags 35: three extra rounds, carry 5, next due at
    // 50.
    carryMs_ = lag - intervalMs_ * extra;
    return extra + 1;
}
