// How long a test waits for a condition that another thread or process brings about (a helper thread of the
// plug-in, the X server, the editor's idle calls): long enough for a machine four times oversubscribed, as CI
// runs beside other builds. A test polls and goes on as soon as the condition holds, so that only a failing
// test ever waits this long.
#pragma once

#include <chrono>
#include <functional>

constexpr double conditionBoundSeconds = 60.0;

// Runs `step` until `done` holds, for up to the bound; whether it holds.
inline bool step_until(const std::function<bool()>& done, const std::function<void()>& step)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(conditionBoundSeconds);
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        step();
    }
    return true;
}
