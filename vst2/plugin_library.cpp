/*
 * Loads a plug-in library, finds its entry by name and ties the handle to a shared object that
 * closes it.
 */
#include "vst2/plugin_library.h"

#include <dlfcn.h>

namespace
{
std::string lastLoaderError()
{
    const char* text = dlerror();
    return text ? text : "unknown loader error";
}
} // namespace

std::shared_ptr<PluginLibrary> PluginLibrary::open(const std::string& path, std::string& error)
{
    // Clears any stale error, so the text reported below comes from this load.
    dlerror();
    // RTLD_NOW makes unresolved functions fail here, not at their first call; RTLD_LOCAL keeps
    // this library's symbols from resolving those of later ones.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle)
    {
        error = lastLoaderError();
        return nullptr;
    }
    void* symbol = dlsym(handle, "VSTPluginMain");
    // Plug-ins older than VST 2.4 on Linux (ZynAddSubFX among them) export the same entry as "main".
    if (!symbol)
        symbol = dlsym(handle, "main");
    if (!symbol)
    {
        error = path + ": no VSTPluginMain entry";
        dlclose(handle);
        return nullptr;
    }
    error.clear();
    auto entry = reinterpret_cast<VstPluginMainProc>(symbol);
    return std::shared_ptr<PluginLibrary>(new PluginLibrary(handle, entry, path));
}

PluginLibrary::PluginLibrary(void* handle, VstPluginMainProc entry, std::string path)
    : handle_(handle), entry_(entry), path_(std::move(path))
{
}

PluginLibrary::~PluginLibrary()
{
    // Gives up the reference only: RTLD_NODELETE keeps the code mapped.
    dlclose(handle_);
}
