// A tiny VST 2.x instrument for the test-host tests, built as its own library and loaded by path. It marks
// every note-on in its output at the frame the event names (left: velocity / 127, right: note / 127), keeps
// later events for later blocks, saves its three parameters and program name as a chunk, and reports what it
// saw of its host through vendor-specific requests (fake_plugin_protocol.h).
#include "tests/support/fake_plugin_record.h"
#include "tests/tools/fake_plugin_protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
const char* const parameterNames[fakeParameterCount] = {"Cutoff", "Resonance", "Bypass"};
const char chunkTag[4] = {'F', 'A', 'K', 'E'};
constexpr size_t programNameSize = 25;
// The queue is reserved to this size when the plug-in is made and takes no more notes than this,
// so adding one does not reallocate.
constexpr size_t pendingCapacity = 4096;

// A MIDI message waiting for its frame. `delta` counts from the start of the next block to be
// processed, and markNotes lowers it as blocks go by.
struct PendingNote
{
    int32_t delta;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

// One instance, made by makePlugin and deleted on effClose. The host holds a pointer to the
// `effect` inside it, so the instance must not move or be copied while the host uses it.
struct FakePlugin
{
    AEffect effect{};
    VstHostCallback host = nullptr;
    float parameters[fakeParameterCount] = {0.5f, 0.25f, 0.0f};
    char programName[programNameSize] = "Init";
    char hostProduct[64] = {};
    bool hostNamed = false;
    FakePluginState state{};
    ERect editorRect{0, 0, fakeEditorHeight, fakeEditorWidth};
    // Backs the pointer given out for effGetChunk, so the bytes stay valid until the next such
    // request or effClose.
    std::vector<uint8_t> chunk;
    std::vector<PendingNote> pending;
};

FakePlugin* pluginOf(AEffect* effect)
{
    return static_cast<FakePlugin*>(effect->object);
}

// `capacity` includes the terminator, and `ptr` must have room for that many bytes: with 9, at
// most 8 characters are kept and longer text is cut.
void copyText(void* ptr, const char* text, size_t capacity)
{
    const size_t length = strnlen(text, capacity - 1);
    std::memcpy(ptr, text, length);
    static_cast<char*>(ptr)[length] = '\0';
}

// Layout: the 4-byte tag, the parameters as raw floats in the machine's byte order, then the whole
// name buffer. With three parameters that is 4 + 12 + 25 = 41 bytes. restoreChunk reads the same
// offsets, so the two must change together.
std::vector<uint8_t> saveChunk(const FakePlugin& plugin)
{
    std::vector<uint8_t> bytes(chunkTag, chunkTag + 4);
    const auto* values = reinterpret_cast<const uint8_t*>(plugin.parameters);
    bytes.insert(bytes.end(), values, values + sizeof(plugin.parameters));
    bytes.insert(bytes.end(), plugin.programName, plugin.programName + programNameSize);
    return bytes;
}

// Everything is checked before anything is written, so a chunk of another size or tag returns 0
// and leaves the parameters and name as they were.
VstIntPtr restoreChunk(FakePlugin& plugin, const void* data, VstIntPtr size)
{
    const size_t expected = 4 + sizeof(plugin.parameters) + programNameSize;
    if (!data || size != static_cast<VstIntPtr>(expected) || std::memcmp(data, chunkTag, 4) != 0)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::memcpy(plugin.parameters, bytes + 4, sizeof(plugin.parameters));
    std::memcpy(plugin.programName, bytes + 4 + sizeof(plugin.parameters), programNameSize);
    // The name bytes come from outside and may lack a terminator, which later string reads rely
    // on.
    plugin.programName[programNameSize - 1] = '\0';
    return size;
}

VstIntPtr takeEvents(FakePlugin& plugin, const VstEvents* events)
{
    if (!events)
        return 1;
    for (int32_t i = 0; i < events->numEvents; ++i)
    {
        const VstEvent* event = vst_event_at(*events, i);
        if (event->type != kVstMidiType)
            continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        // Counts MIDI events whether or not the queue has room; other event types were skipped
        // above.
        ++plugin.state.eventsReceived;
        if (plugin.pending.size() < pendingCapacity)
            plugin.pending.push_back({midi->deltaFrames, static_cast<uint8_t>(midi->midiData[0]),
                                      static_cast<uint8_t>(midi->midiData[1]),
                                      static_cast<uint8_t>(midi->midiData[2])});
    }
    return 1;
}

// Plays a user's hand on a control: the change is reported between begin and end of the edit. The
// value is stored before the host hears of it, so a host that reads the parameter back from its
// callback gets the new one. The caller has checked `index`.
void gesture(FakePlugin& plugin, int32_t index, float value)
{
    plugin.host(&plugin.effect, audioMasterBeginEdit, index, 0, nullptr, 0.0f);
    plugin.parameters[index] = value;
    plugin.host(&plugin.effect, audioMasterAutomate, index, 0, nullptr, value);
    plugin.host(&plugin.effect, audioMasterEndEdit, index, 0, nullptr, 0.0f);
}

// `ptr` must have room for the whole answer: 64 bytes for the host's product name, a full
// FakePluginState for the state. A gesture takes its parameter index from `value` and its new
// value from `opt`.
VstIntPtr vendorRequest(FakePlugin& plugin, int32_t index, VstIntPtr value, void* ptr, float opt)
{
    switch (index)
    {
    case fakeRequestHostProduct:
        copyText(ptr, plugin.hostProduct, sizeof(plugin.hostProduct));
        return plugin.hostNamed ? 1 : 0;
    case fakeRequestState:
        std::memcpy(ptr, &plugin.state, sizeof(plugin.state));
        return 1;
    case fakeRequestGesture:
        if (value < 0 || value >= fakeParameterCount)
            return 0;
        gesture(plugin, static_cast<int32_t>(value), opt);
        return 1;
    default:
        return 0;
    }
}

VstIntPtr parameterProperties(int32_t index, void* ptr)
{
    auto* properties = static_cast<VstParameterProperties*>(ptr);
    copyText(properties->label, parameterNames[index], sizeof(properties->label));
    properties->flags = index == 2 ? kVstParameterIsSwitch : 0;
    return 1;
}

// The range check here covers parameterProperties as well, which indexes the name table without
// one of its own.
VstIntPtr parameterRequest(FakePlugin& plugin, int32_t opcode, int32_t index, void* ptr)
{
    if (index < 0 || index >= fakeParameterCount)
        return 0;
    char display[16];
    switch (opcode)
    {
    case effGetParamLabel:
        copyText(ptr, index == 0 ? "Hz" : "", 9);
        return 0;
    case effGetParamDisplay:
        std::snprintf(display, sizeof(display), "%.3f", static_cast<double>(plugin.parameters[index]));
        // The host's buffer is taken as 9 bytes, so a longer number is cut to 8 characters; 0.5
        // gives "0.500".
        copyText(ptr, display, 9);
        return 0;
    case effGetParamName:
        copyText(ptr, parameterNames[index], 65);
        return 0;
    case effCanBeAutomated:
        // The parameter at index 2 is the one that cannot be automated, and also the one
        // parameterProperties marks as a switch.
        return index < 2 ? 1 : 0;
    default:
        return parameterProperties(index, ptr);
    }
}

// The rectangle is handed out by address and lives as long as the instance. Opening draws nothing:
// it just records the parent window, which closing clears again. The default case is effEditIdle.
VstIntPtr editorRequest(FakePlugin& plugin, int32_t opcode, void* ptr)
{
    switch (opcode)
    {
    case effEditGetRect:
        *static_cast<ERect**>(ptr) = &plugin.editorRect;
        return 1;
    case effEditOpen:
        plugin.state.editorWindow = ptr;
        return 1;
    case effEditClose:
        plugin.state.editorWindow = nullptr;
        return 0;
    default:
        ++plugin.state.editIdleCount;
        return 0;
    }
}

VstIntPtr identityRequest(int32_t opcode, void* ptr)
{
    switch (opcode)
    {
    case effGetEffectName:
        copyText(ptr, "Fake Synth", 33);
        return 1;
    case effGetVendorString:
        copyText(ptr, "Tarnwell Tests", 65);
        return 1;
    case effGetProductString:
        copyText(ptr, "Fake Synth Product", 65);
        return 1;
    case effGetVendorVersion:
        return fakeVendorVersion;
    case effGetVstVersion:
        return kVstVersion;
    case effGetPlugCategory:
        return kPlugCategSynth;
    case effCanDo:
        // In the VST convention -1 is a definite no, whereas 0 would mean "don't know".
        return std::strcmp(static_cast<const char*>(ptr), "receiveVstMidiEvents") == 0 ? 1 : -1;
    default:
        return 1; // effGetNumMidiInputChannels
    }
}

// `ptr` changes meaning with the opcode: for effSetChunk it is the data, with its size in `value`;
// for effGetChunk it is where the address of the data goes, and the size is returned.
VstIntPtr chunkRequest(FakePlugin& plugin, int32_t opcode, VstIntPtr value, void* ptr)
{
    if (opcode == effSetChunk)
        return restoreChunk(plugin, ptr, value);
    plugin.chunk = saveChunk(plugin);
    *static_cast<void**>(ptr) = plugin.chunk.data();
    return static_cast<VstIntPtr>(plugin.chunk.size());
}

VstIntPtr setupRequest(FakePlugin& plugin, int32_t opcode, VstIntPtr value, float opt)
{
    switch (opcode)
    {
    case effOpen:
        plugin.state.opened = 1;
        return 0;
    case effSetSampleRate:
        plugin.state.sampleRate = opt;
        return 0;
    case effSetBlockSize:
        plugin.state.blockSize = static_cast<int32_t>(value);
        return 0;
    case effMainsChanged:
        plugin.state.mainsOn = static_cast<int32_t>(value);
        return 0;
    case effStartProcess:
        plugin.state.processing = 1;
        return 0;
    // This is effStopProcess. Any further opcode the dispatcher sends here needs its own case, or
    // it would clear the flag too.
    default:
        plugin.state.processing = 0;
        return 0;
    }
}

VstIntPtr dispatcher(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt)
{
    FakePlugin& plugin = *pluginOf(effect);
    switch (opcode)
    {
    // The host's `effect` is part of the instance, so neither may be touched after this.
    case effClose:
        delete &plugin;
        return 0;
    case effOpen:
    case effSetSampleRate:
    case effSetBlockSize:
    case effMainsChanged:
    case effStartProcess:
    case effStopProcess:
        return setupRequest(plugin, opcode, value, opt);
    case effSetProgramName:
        copyText(plugin.programName, static_cast<const char*>(ptr), programNameSize);
        return 0;
    case effGetProgramName:
        copyText(ptr, plugin.programName, programNameSize);
        return 0;
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName:
    case effCanBeAutomated:
    case effGetParameterProperties:
        return parameterRequest(plugin, opcode, index, ptr);
    case effEditGetRect:
    case effEditOpen:
    case effEditClose:
    case effEditIdle:
        return editorRequest(plugin, opcode, ptr);
    case effGetChunk:
    case effSetChunk:
        return chunkRequest(plugin, opcode, value, ptr);
    case effProcessEvents:
        return takeEvents(plugin, static_cast<const VstEvents*>(ptr));
    case effVendorSpecific:
        return vendorRequest(plugin, index, value, ptr, opt);
    case effGetEffectName:
    case effGetVendorString:
    case effGetProductString:
    case effGetVendorVersion:
    case effGetVstVersion:
    case effGetPlugCategory:
    case effCanDo:
    case effGetNumMidiInputChannels:
        return identityRequest(opcode, ptr);
    default:
        return 0;
    }
}

void setParameter(AEffect* effect, int32_t index, float value)
{
    if (index >= 0 && index < fakeParameterCount)
        pluginOf(effect)->parameters[index] = value;
}

float getParameter(AEffect* effect, int32_t index)
{
    return index >= 0 && index < fakeParameterCount ? pluginOf(effect)->parameters[index] : 0.0f;
}

// Runs once per process call, so the state shows the latest block. When the host gives no time,
// hadTimeInfo becomes 0 and lastTimeInfo keeps its earlier contents. The time is copied, as the
// host may change its own structure between blocks.
void readHost(FakePlugin& plugin)
{
    FakePluginState& state = plugin.state;
    state.lastProcessLevel = static_cast<int32_t>(
        plugin.host(&plugin.effect, audioMasterGetCurrentProcessLevel, 0, 0, nullptr, 0));
    VstIntPtr time = plugin.host(&plugin.effect, audioMasterGetTime, 0,
                                 kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid, nullptr, 0);
    state.hadTimeInfo = time != 0;
    if (time)
        state.lastTimeInfo = *reinterpret_cast<const VstTimeInfo*>(time);
}

// Marks the notes due in this block and carries the rest over. With blocks of 512, a note at delta
// 1000 is passed over and lowered to 488, then marked at 488 in the next block and lowered to -24,
// which removes it. Notes are taken in arrival order, so the later of two on one frame overwrites
// the mark.
void markNotes(FakePlugin& plugin, float** outputs, int32_t frames)
{
    for (PendingNote& note : plugin.pending)
    {
        // An event dated before the block lands on its first frame.
        const int32_t at = std::max(note.delta, 0);
        // A note-on with velocity 0 is a note-off in MIDI and leaves no mark.
        if (at < frames && (note.status & 0xf0) == 0x90 && note.data2 > 0)
        {
            outputs[0][at] = note.data2 / 127.0f;
            outputs[1][at] = note.data1 / 127.0f;
        }
        note.delta -= frames;
    }
    // A note exactly at the block's end now has delta 0 and stays, due on the next block's first
    // frame.
    auto played = [](const PendingNote& note) { return note.delta < 0; };
    plugin.pending.erase(std::remove_if(plugin.pending.begin(), plugin.pending.end(), played),
                         plugin.pending.end());
}

void processReplacing(AEffect* effect, float** /*inputs*/, float** outputs, int32_t frames)
{
    FakePlugin& plugin = *pluginOf(effect);
    // Comes before the check of the buffers, so the host is asked even for a block with nothing to
    // fill; queued notes then keep their deltas.
    readHost(plugin);
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0)
        return;
    // markNotes writes single frames and leaves the others alone, so the rest must be zeroed
    // first.
    std::fill(outputs[0], outputs[0] + frames, 0.0f);
    std::fill(outputs[1], outputs[1] + frames, 0.0f);
    markNotes(plugin, outputs, frames);
}

FakePlugin* makePlugin(VstHostCallback host)
{
    auto* plugin = new FakePlugin;
    plugin->host = host;
    plugin->pending.reserve(pendingCapacity);
    AEffect& effect = plugin->effect;
    fake_plugin_fill_record(effect, plugin, dispatcher, setParameter, getParameter, processReplacing);
    effect.numPrograms = 1;
    effect.numParams = fakeParameterCount;
    effect.flags = effFlagsHasEditor | effFlagsCanReplacing | effFlagsProgramChunks | effFlagsIsSynth;
    effect.uniqueID = fakeUniqueId;
    effect.version = 1;
    // Asked last, so that a host looking into the record during the callback finds it filled in.
    plugin->hostNamed = host(&effect, audioMasterGetProductString, 0, 0, plugin->hostProduct, 0) != 0;
    return plugin;
}
} // namespace

// The host's version is asked with a null effect, since no instance exists yet; a missing callback
// or version 0 makes no plug-in. The caller owns the result and ends it through effClose.
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(VstHostCallback host)
{
    if (!host || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0) == 0)
        return nullptr;
    return &makePlugin(host)->effect;
}
