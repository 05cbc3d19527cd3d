// What the tests' fake VST 2.x plug-ins share: the object behind a plug-in record, the record's entries, and
// host text copied into a plug-in's buffer.
#pragma once

#include <cstring>

#include "vst2/vst2_abi.h"

template <typename Plugin> Plugin* fake_plugin_of(AEffect* effect)
{
    return static_cast<Plugin*>(effect->object);
}

// Cut to `capacity` bytes with the terminator.
inline void fake_plugin_copy_text(void* ptr, const char* text, size_t capacity)
{
    const size_t length = strnlen(text, capacity - 1);
    std::memcpy(ptr, text, length);
    static_cast<char*>(ptr)[length] = '\0';
}

// A stereo instrument record over `object`.
inline void fake_plugin_fill_record(AEffect& effect, void* object, VstDispatcherProc dispatcher,
                                    VstSetParameterProc setParameter, VstGetParameterProc getParameter,
                                    VstProcessProc processReplacing)
{
    effect.magic = kEffectMagic;
    effect.dispatcher = dispatcher;
    effect.setParameter = setParameter;
    effect.getParameter = getParameter;
    effect.processReplacing = processReplacing;
    effect.numOutputs = 2;
    effect.object = object;
}
