// The library a host loads. It exports the plug-in's entry and the Lua opener of the MIME core and nothing
// else, and loads the engine library that lies beside it with its own symbol binding first: a host whose
// libraries export a Lua of their own (another version, another build) must never receive the engine's Lua
// calls. Both exports are handed on to the engine.

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "vst2/vst2_abi.h"

struct lua_State;

namespace
{
// Beside this library, under a name no VST host scanning for plug-ins takes for one.
constexpr char engineFileName[] = "tarnwell_tw3_engine.bin";

std::string engine_path()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&engine_path), &info) == 0 || !info.dli_fname)
        return std::string();
    const std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + engineFileName;
}

void* engine()
{
    // Loaded once and kept: its worker threads and static data may outlive any one instance.
    static void* const handle = []
    {
        const std::string path = engine_path();
        return path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    }();
    return handle;
}

void* engine_symbol(const char* name)
{
    void* handle = engine();
    return handle ? dlsym(handle, name) : nullptr;
}
} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(VstHostCallback host)
{
    static const auto entry = reinterpret_cast<VstPluginMainProc>(engine_symbol("VSTPluginMain"));
    return entry ? entry(host) : nullptr;
}

extern "C" __attribute__((visibility("default"))) int luaopen_libqel_mime_core(lua_State* L)
{
    using Opener = int (*)(lua_State*);
    static const auto opener = reinterpret_cast<Opener>(engine_symbol("luaopen_libqel_mime_core"));
    return opener ? opener(L) : 0;
}
