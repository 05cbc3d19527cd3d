// A VST 2.x plug-in library loaded from disk as a host loads one, with its entry "VSTPluginMain" bound by
// name. The library is never unmapped once loaded: plug-in threads or static data may outlive the instances
// that a test closed, exactly as they may in a host that keeps its plug-ins loaded.
#pragma once

#include "vst2/vst2_abi.h"

#include <memory>
#include <string>

class PluginLibrary
{
public:
    // The loaded library, or null with `error` saying why (no file, not loadable, no entry).
    static std::shared_ptr<PluginLibrary> open(const std::string& path, std::string& error);

    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    VstPluginMainProc entry() const { return entry_; }
    const std::string& path() const { return path_; }

private:
    PluginLibrary(void* handle, VstPluginMainProc entry, std::string path);

    void* handle_;
    VstPluginMainProc entry_;
    std::string path_;
};
