// A count of rounds or runs a test takes from its environment variable, to run more by hand than CI does.
#pragma once

#include <algorithm>
#include <cstdlib>

// `variable`'s whole number, held to 1..`most`; `fallback` where it is unset or no number.
inline int asked_count(const char* variable, int fallback, long most = 1000)
{
    const char* const asked = std::getenv(variable);
    char* end = nullptr;
    const long value = asked != nullptr ? std::strtol(asked, &end, 10) : 0;
    if (asked == nullptr || end == asked)
        return fallback;
    return static_cast<int>(std::clamp(value, 1L, most));
}
