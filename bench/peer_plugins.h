// The instruments the peer benchmarks compare: this build's plug-in and the two Linux synthesizers a user
// would pick instead, Debian's amsynth and ZynAddSubFX as VST 2.x plug-ins.
#pragma once

#include <string>

#include "bench/built_plugin.h"

// 0: this build's plug-in, 1: amsynth, 2: ZynAddSubFX.
inline std::string peer_plugin_path(int which)
{
    switch (which)
    {
    case 0:
        return built_plugin_path();
    case 1:
        return "/usr/lib/vst/amsynth_vst.so";
    default:
        return "/usr/lib/vst/ZynAddSubFX.so";
    }
}
