// A tiny VST 2.x plug-in for the AAX bridge's tests: it logs every request the bridge makes of it, renders a
// constant it can be recognised by (0.25 left, -0.25 right; an effect adds 0.5 to its inputs), keeps a
// small state of its parameter values, and lets the tests send host requests as its editor would.
#include "recording_plugin_protocol.h"
#include "tests/support/fake_plugin_record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include <xmmintrin.h>

namespace
{
// Kept outside the instances, so counts and recorded calls outlive effClose. The braces zero
// everything but the setup, which takes its own defaults.
RecordingPluginLog log{};

struct Instance
{
    AEffect effect{};
    VstHostCallback host = nullptr;
    float parameters[recordingMaxParameters] = {};
    // The order is top, left, bottom, right, so the height comes before the width.
    ERect editorRect{0, 0, recordingEditorHeight, recordingEditorWidth};
    unsigned char state[4096] = {};
    int32_t stateSize = 0;
};

Instance* instanceOf(AEffect* effect)
{
    return fake_plugin_of<Instance>(effect);
}

void copyText(void* ptr, const char* text, size_t capacity)
{
    fake_plugin_copy_text(ptr, text, capacity);
}

// Lays out a four-byte tag, the parameter values as raw floats and then filler. With 3 parameters
// and no growth that is 4 + 12 = 16 bytes; with a growth of 8 the first request gives 16 and the
// second 24.
VstIntPtr makeState(Instance& plugin, void* ptr)
{
    const int32_t valueBytes = plugin.effect.numParams * static_cast<int32_t>(sizeof(float));
    int32_t size = 4 + valueBytes + plugin.stateSize;
    // Only the filler can be cut off here: tag and 64 floats take at most 260 of the 4096 bytes.
    size = std::min(size, static_cast<int32_t>(sizeof(plugin.state)));
    std::memcpy(plugin.state, "FAKE", 4);
    std::memcpy(plugin.state + 4, plugin.parameters, static_cast<size_t>(valueBytes));
    for (int32_t i = 4 + valueBytes; i < size; ++i)
        plugin.state[i] = static_cast<unsigned char>(i);
    // Added after the size was worked out, so growth shows from the next request on.
    plugin.stateSize += log.setup.stateGrowth;
    *static_cast<void**>(ptr) = plugin.state;
    return size;
}

// Records the full size but keeps only the first 256 bytes, and leaves the instance's parameters
// as they were.
VstIntPtr restoreState(VstIntPtr size, const void* ptr)
{
    log.restoredSize = size;
    if (ptr && size > 0)
        std::memcpy(log.restored, ptr, std::min(static_cast<size_t>(size), sizeof(log.restored)));
    return 0; // the answer the bridge must not take for a verdict
}

VstIntPtr takeEvents(const VstEvents* events)
{
    log.eventCount = 0;
    // A null list counts as empty, and each call replaces the events of the one before.
    for (int32_t i = 0; events && i < events->numEvents && i < recordingEventCapacity; ++i)
        log.events[log.eventCount++] = *reinterpret_cast<const VstMidiEvent*>(vst_event_at(*events, i));
    return 1;
}

VstIntPtr vendorRequest(Instance& plugin, int32_t index, VstIntPtr value, void* ptr, float opt)
{
    if (index == kVendorRequestShortProductName && ptr && log.setup.shortName)
    {
        // Without a terminator "Fake Short" is 10 bytes, and whatever the caller's buffer held
        // after them stays there.
        std::memcpy(ptr, log.setup.shortName, std::min<size_t>(std::strlen(log.setup.shortName), 24));
        return 1;
    }
    // Here value is the parameter's index and opt the size of the caller's buffer, so value 2
    // gives "Group - Display 2", cut to opt if that is less than 64.
    if (index == kVendorRequestParameterDisplayName && ptr && log.setup.displayNames && value >= 0 &&
        value < plugin.effect.numParams && opt > 0.0f)
    {
        char name[64];
        std::snprintf(name, sizeof(name), "Group - Display %d", static_cast<int>(value));
        copyText(ptr, name, std::min(sizeof(name), static_cast<size_t>(opt)));
        return 1;
    }
    return 0;
}

VstIntPtr dispatcher(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt)
{
    Instance& plugin = *instanceOf(effect);
    // Logged before the switch so that effClose is recorded too. A full log drops the entry, but
    // the call is still answered. The ptr is kept as an address, not as a copy of what it points
    // to.
    if (log.callCount < recordingCallCapacity)
        log.calls[log.callCount++] = {effect, opcode, index, value, ptr, opt};
    switch (opcode)
    {
    case effClose:
        ++log.instancesClosed;
        // The AEffect is a member of the instance, so the caller's effect pointer ends here as
        // well.
        delete &plugin;
        return 1;
    case effGetParamName:
        if (index >= 0 && index < plugin.effect.numParams)
        {
            char name[32];
            std::snprintf(name, sizeof(name), "Param %d", static_cast<int>(index));
            copyText(ptr, name, 65);
        }
        return 0;
    case effGetVendorString:
        copyText(ptr, "Tarnwell Tests", 65);
        return 1;
    case effGetProductString:
        copyText(ptr, "Recording Fake", 65);
        return 1;
    case effVendorSpecific:
        return vendorRequest(plugin, index, value, ptr, opt);
    case effGetChunk:
        return makeState(plugin, ptr);
    case effSetChunk:
        return restoreState(value, ptr);
    case effProcessEvents:
        return takeEvents(static_cast<const VstEvents*>(ptr));
    case effEditGetRect:
        *static_cast<ERect**>(ptr) = &plugin.editorRect;
        return 1;
    case effEditOpen:
        log.editorWindow = ptr;
        return 1;
    case effEditClose:
        log.editorWindow = nullptr;
        return 0;
    default:
        return 0;
    }
}

void setParameter(AEffect* effect, int32_t index, float value)
{
    // Logged before the range check, so a set with a bad index is still visible to the tests.
    if (log.parameterSetCount < recordingCallCapacity)
        log.parameterSets[log.parameterSetCount++] = {effect, index, value};
    if (index >= 0 && index < effect->numParams)
        instanceOf(effect)->parameters[index] = value;
}

float getParameter(AEffect* effect, int32_t index)
{
    return index >= 0 && index < effect->numParams ? instanceOf(effect)->parameters[index] : 0.0f;
}

void processReplacing(AEffect* effect, float** inputs, float** outputs, int32_t frames)
{
    Instance& plugin = *instanceOf(effect);
    ++log.processCount;
    log.lastFrames = frames;
    log.lastInputsGiven = inputs != nullptr;
    // Read inside the block, because the register holds the thread's rounding and denormal modes
    // as the bridge set them for this call.
    log.lastControlWord = _mm_getcsr();
    // The answer may be null, and what it points to belongs to the host, so it is copied into the
    // log.
    const auto* time = reinterpret_cast<const VstTimeInfo*>(
        plugin.host(effect, audioMasterGetTime, 0, kVstPpqPosValid | kVstTempoValid, nullptr, 0.0f));
    log.timeAnswered = time != nullptr;
    if (time)
        log.lastTime = *time;
    for (int32_t i = 0; i < frames; ++i)
    {
        // An input of 0.25 comes out as 0.75, while a block without inputs gives the bare
        // constants.
        outputs[0][i] = inputs ? inputs[0][i] + 0.5f : 0.25f;
        outputs[1][i] = inputs ? inputs[1][i] + 0.5f : -0.25f;
    }
}
} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(VstHostCallback host)
{
    // No instance exists yet, hence the null effect. A version of 0 or a declined instance returns
    // before anything is allocated or counted.
    log.versionAnswer = host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f);
    if (log.versionAnswer == 0 || log.setup.declineInstance)
        return nullptr;
    auto* plugin = new Instance();
    plugin->host = host;
    AEffect& effect = plugin->effect;
    fake_plugin_fill_record(effect, plugin, dispatcher, setParameter, getParameter, processReplacing);
    // The clamp keeps every index below numParams inside the parameters array: a setup of 100
    // gives 64.
    effect.numParams = std::clamp(log.setup.numParams, 0, recordingMaxParameters);
    effect.numInputs = 2;
    effect.flags = log.setup.flags;
    effect.uniqueID = recordingUniqueID;
    // Values run 0, 0.125 up to 0.875 and start again at index 8; all are exact in binary, so they
    // compare equal.
    for (int32_t i = 0; i < effect.numParams; ++i)
        plugin->parameters[i] = 0.125f * static_cast<float>(i % 8);
    std::memset(log.hostProduct, 0, sizeof(log.hostProduct));
    log.productAnswer = host(&effect, audioMasterGetProductString, 0, 0, log.hostProduct, 0.0f);
    // Sent before the host has received the effect as a return value, to record how it answers a
    // plug-in still being made.
    log.automateWhileMade = host(&effect, audioMasterAutomate, 0, 0, nullptr, 0.5f);
    ++log.instancesMade;
    return &effect;
}

extern "C" __attribute__((visibility("default"))) RecordingPluginLog* tw3_recording_plugin_log()
{
    return &log;
}

// Value and ptr are fixed at 0 and null, so only requests that need neither can be sent this way.
extern "C" __attribute__((visibility("default"))) VstIntPtr
tw3_recording_plugin_call_host(AEffect* effect, int32_t opcode, int32_t index, float opt)
{
    return instanceOf(effect)->host(effect, opcode, index, 0, nullptr, opt);
}
