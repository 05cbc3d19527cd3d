// The host side of the audioMaster callback: the one function every plug-in a host makes is handed, which
// finds the host object the plug-in belongs to and lets it answer. A plug-in asks for the VST version before
// its record exists, and may ask more while it is being made: those requests go to the host whose
// `makeInstance` is running. One instance is made at a time per process.
#pragma once

#include <string>

#include "vst2/vst2_abi.h"

class VstHostCallbackBase
{
public:
    // Room a plug-in gives for a host string, terminator included.
    static constexpr size_t hostStringCapacity = 64;

    VstHostCallbackBase() = default;
    virtual ~VstHostCallbackBase() = default;
    VstHostCallbackBase(const VstHostCallbackBase&) = delete;
    VstHostCallbackBase& operator=(const VstHostCallbackBase&) = delete;

    // A new instance through the library's entry with this host answering its requests; null when the
    // library declines or what it returns is not a plug-in record.
    AEffect* makeInstance(VstPluginMainProc entry);

    // The callback handed to every plug-in.
    static VstIntPtr callback(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                              float opt);

protected:
    virtual VstIntPtr answer(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                             float opt) = 0;

    // Writes a host string into the plug-in's buffer, cut to fit with its terminator; 1, or 0 for no buffer.
    static VstIntPtr writeHostString(void* buffer, const std::string& text);
};
