// What the plug-in benchmarks share: where the built plug-in is, and the CPU clocks they read.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

// The plug-in this build made (bench/ sits beside shells/ in the build folder), or TW3_VST_PLUGIN.
inline std::string built_plugin_path()
{
    if (const char* path = std::getenv("TW3_VST_PLUGIN"))
        return path;
    const std::filesystem::path build = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    return (build / "shells" / "vst" / "libtarnwell_tw3_vst.so").string();
}

inline double cpu_seconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Every thread of the process, the controller's worker included.
inline double process_cpu_seconds()
{
    return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
}
