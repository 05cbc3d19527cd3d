// Environment variables set by a test whose process has threads at work that read the environment (the
// plug-in's helpers start Lua states and scan fonts: Lua, fontconfig and JUCE call getenv). glibc moves the
// whole environment when a variable is added, and a thread reading it meanwhile reads freed memory; a
// variable already present is changed in place. So the variables listed here are made present, empty, as the
// process starts, before any thread; after that they are only changed, never added or taken away, and a
// variable "unset" is left empty, which every reader of them takes for unset.
#pragma once

#include <cstdlib>

inline constexpr const char* testEnvironmentSettings[] = {
    "PROGRAMFILES",
    "QEL_LOAD_FROM_BUILD_DIRECTORY",
    "TW3_BLOCK_PROBE_LOG",
};

inline const bool testEnvironmentSettingsPresent = []
{
    for (const char* name : testEnvironmentSettings)
        setenv(name, "", 0);
    return true;
}();

// Sets `name` (one of the list) to `value`, or empty for none.
inline void set_test_environment(const char* name, const char* value)
{
    setenv(name, value != nullptr ? value : "", 1);
}
