// How long the controller waits for what another thread holds (the DSP, its script lock) before it gives up:
// polling about every millisecond for about 5 s.
#pragma once

#include "platform/clocks.h"
#include "platform/threads.h"

constexpr double controllerPatienceSeconds = 5.0;

// Calls `attempt` until it succeeds (true) or the patience has run out (false).
template <class Attempt> bool keepTrying(Attempt attempt)
{
    const double deadline = time_in_seconds() + controllerPatienceSeconds;
    while (!attempt())
    {
        if (time_in_seconds() >= deadline)
            return false;
        sleep_ms(1);
    }
    return true;
}
