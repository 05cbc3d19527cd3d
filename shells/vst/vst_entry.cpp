// The library's one exported symbol: the entry a host looks up by name to make an instance.

#include "shells/vst/generic_vst_plugin.h"

// The engine library's record of the end of its load (engine_statics.cpp); a program that links this entry
// has none.
extern "C" void engine_load_finished() __attribute__((weak));

// A host that answers version 0 is no VST 2.x host and gets no plug-in. Nothing thrown while the instance
// is made may cross into the host. Asked with no host at all (the library a host loads does so as it loads
// this one), it makes what the process shares and answers no plug-in.
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(VstHostCallback host)
{
    // Whoever calls the entry has the library loaded: the loading library as its load ends, or a host that
    // loaded this one itself.
    if (engine_load_finished != nullptr)
        engine_load_finished();
    GenericVSTPlugin::makeProcessObjects();
    if (!host || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    try
    {
        return (new GenericVSTPlugin(host))->getAeffect();
    }
    catch (...)
    {
        return nullptr;
    }
}
