// The instruments the peer benchmarks compare: this build's plug-in and the two Linux synthesizers a user
// would pick instead, Debian's amsynth and ZynAddSubFX as VST 2.x plug-ins, and a JUCE 7.0.5 plug-in for
// what a host's own threads see of JUCE, IEM's ToolBox (Debian's iem-plugin-suite-vst).
#pragma once

#include <cstdlib>
#include <string>

#include "bench/built_plugin.h"

// 0: this build's plug-in, 1: amsynth, 2: ZynAddSubFX, 3: IEM's ToolBox (or TW3_IEM_VST_PLUGIN).
inline std::string peer_plugin_path(int which)
{
    switch (which)
    {
    case 0:
        return built_plugin_path();
    case 1:
        return "/usr/lib/vst/amsynth_vst.so";
    case 3:
    {
        const char* setting = std::getenv("TW3_IEM_VST_PLUGIN");
        return setting ? setting : "/usr/lib/vst/iem.at/libToolBox.so";
    }
    default:
        return "/usr/lib/vst/ZynAddSubFX.so";
    }
}
