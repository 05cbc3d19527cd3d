/*
 * Runs one Lua-built synth behind the engine's DSP interface. build creates the synth with its
 * report writer, queue and MIDI router, and shutdown releases the four together; a null synth_
 * means there is no graph. request handles patches, parameters and Lua attachment, while process
 * renders blocks. Patch texts and parameter values are also kept in sends_, from which reset
 * restores a graph rebuilt at another rate. The Lua state and graph function must be attached
 * before the build, because the synth takes the state in its constructor.
 */
#include "scripting/dsp/lua_synth_interface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "modular/graph/audio_in_source.h"
#include "modular/graph/sync_input_port.h"
#include "modular/graph/synth_queue.h"
#include "modular/midi/midi_event.h"
#include "modular/midi/midi_router.h"
#include "modular/records/parameter_list.h"
#include "modular/records/report_writer.h"
#include "modular/records/zeroed_block.h"
#include "modular/registry/type_registry.h"
#include "modular/text/patch_tokens.h"
#include "params/parameter.h"
#include "params/string_parameter.h"
#include "scripting/dsp/graph_functions.h"
#include "scripting/dsp/graph_library.h"
#include "scripting/dsp/lua_synth.h"
#include "scripting/dsp/lua_synth_custom_types.h"
#include "scripting/dsp/script_module.h"

#include <lua.hpp>

static const char empty_root_patch[] = "main_synth ls\n{\n}\n";
static const char interface_pointer_key[] = "LUA_SYNTH_INTERFACE_POINTER";

namespace
{
// The block's reports, dropped while the interface mutes them.
class MutableReports : public BufferedGuiQueueWriter
{
public:
    // Holds a reference to the interface's flag, so a change takes effect at the next write. The
    // flag must outlive this object.
    explicit MutableReports(const bool& muted) : muted_(muted) {}

    void write(const t_message& message) override
    {
        if (!muted_)
            BufferedGuiQueueWriter::write(message);
    }
    int writeFromModule(t_module* module, int parameterId) override
    {
        return muted_ ? 1 : BufferedGuiQueueWriter::writeFromModule(module, parameterId);
    }
    void writeInt(t_module* module, int parameterId, int value) override
    {
        if (!muted_)
            BufferedGuiQueueWriter::writeInt(module, parameterId, value);
    }
    void writeFloat(t_module* module, int parameterId, float value) override
    {
        if (!muted_)
            BufferedGuiQueueWriter::writeFloat(module, parameterId, value);
    }

private:
    const bool& muted_;
};

// Mutes the reports for a scope, early returns included. The destructor sets the flag to false
// instead of restoring it, so two of these must not nest.
struct ReportsMute
{
    explicit ReportsMute(bool& muted) : muted_(muted) { muted_ = true; }
    ~ReportsMute() { muted_ = false; }
    bool& muted_;
};

// What a channel's state keeps from block to block: its controllers, bend, pressure, wheel, breath and pedal.
struct HeldChannel
{
    // Stays false for a slot without a state in the old router; give_channels_back then leaves the
    // new slot as it is.
    bool held = false;
    int32_t pitchBend = midi_pitch_bend_centre;
    int32_t modulation = 0;
    int32_t pressure = 0;
    int32_t breath = 0;
    int32_t damper = 0;
    int32_t controllers[midi_entry_count] = {};
};

// Copies the values instead of keeping pointers, because the router that owns them is freed before
// they are given back.
void hold_channels(const MidiRouter* router, HeldChannel* held)
{
    for (int slot = 0; slot < midi_slot_count; ++slot)
        if (const MidiChannelState* state = midi_router_state(router, slot))
        {
            HeldChannel& channel = held[slot];
            channel.held = true;
            channel.pitchBend = state->pitch_bend;
            channel.modulation = state->modulation;
            channel.pressure = state->pressure;
            channel.breath = state->breath;
            channel.damper = state->damper;
            std::copy(std::begin(state->controllers), std::end(state->controllers), channel.controllers);
        }
}

void give_channels_back(MidiRouter* router, const HeldChannel* held)
{
    for (int slot = 0; slot < midi_slot_count; ++slot)
        if (MidiChannelState* state = midi_router_state(router, slot); state && held[slot].held)
        {
            const HeldChannel& channel = held[slot];
            state->pitch_bend = channel.pitchBend;
            state->modulation = channel.modulation;
            state->pressure = channel.pressure;
            state->breath = channel.breath;
            state->damper = channel.damper;
            std::copy(std::begin(channel.controllers), std::end(channel.controllers), state->controllers);
        }
}
} // namespace

// The rate truncated to an integer; 0 for a rate no integer holds.
static int integer_rate(float sampleRate)
{
    // The limit lies 128 below 2^31, where the float spacing is 128, so the cast cannot overflow.
    // The negated test also catches NaN: 44100.7 gives 44100, while -1 and NaN give 0.
    if (!(sampleRate >= 0.0f && sampleRate < 2147483520.0f))
        return 0;
    return static_cast<int>(sampleRate);
}

// A registry passed in stays the caller's; one created here is owned and deleted by the
// destructor.
LuaSynthInterface::LuaSynthInterface(CTypeRepository* registry) : registry_(registry)
{
    if (registry_ == nullptr)
    {
        registry_ = new CTypeRepository();
        ownsRegistry_ = true;
        // The built-in types go in first, so that an extra type of the same name finds the entry
        // taken and leaves it alone.
        registry_->fillAll();
        register_lua_synth_custom_types(registry_);
    }
    syncPort_ = new QelSyncInputPort();
}

LuaSynthInterface::~LuaSynthInterface()
{
    // Owners shut down first; this only spares a forgetful one a leaked graph.
    shutdown();
    // The synth was given this port at its initialization, so the port goes after the shutdown.
    delete syncPort_;
    if (ownsRegistry_)
        delete registry_;
}

bool LuaSynthInterface::initialize(float sampleRate)
{
    // A fresh start forgets what earlier graphs were sent. rebuild calls build directly because it
    // still needs those records.
    sends_.clear();
    return build(sampleRate);
}

bool LuaSynthInterface::build(float sampleRate)
{
    if (synth_ != nullptr)
        shutdown();
    synth_ = new LuaSynth("ls", this, luaState_, registry_);
    // shutdown does not touch this store, so it carries over from one graph to the next.
    synth_->keepSignalsIn(&signalStore_);
    reports_ = new MutableReports(reportsMuted_);
    queue_ = new QelSimpleSynthQueue();
    router_ = midi_router_create();
    midi_router_set_channel(router_, 0);
    midi_router_set_omni(router_, 1);
    const bool built = synth_->initialize(nullptr, nullptr, reports_, queue_, integer_rate(sampleRate),
                                          router_, syncPort_, 32, 1);
    if (!built)
    {
        // A half-built graph is never processed nor asked: the interface goes on without a synth.
        shutdown();
        return false;
    }
    // Loaded without a record in sends_: each build does this itself, so a replay need not repeat
    // it.
    readPatchText(empty_root_patch);
    return true;
}

void LuaSynthInterface::shutdown()
{
    if (synth_ != nullptr)
    {
        // Must be read before the synth is deleted. Adding it up here keeps the late work of
        // earlier graphs in the total that request reports.
        lateInGraphsGone_ += synth_->lateBackgroundWork();
        // The modules go while the reports, queue and router handed to the synth still exist.
        synth_->destroyModules();
    }
    delete synth_;
    delete reports_;
    delete queue_;
    midi_router_free(router_);
    // The null pointers tell the other methods that no graph exists, and keep a second shutdown,
    // such as the destructor's, from deleting anything twice.
    synth_ = nullptr;
    reports_ = nullptr;
    queue_ = nullptr;
    router_ = nullptr;
}

void LuaSynthInterface::reset(float sampleRate)
{
    if (synth_ == nullptr)
        return;
    // Rates are compared as integers: going from 44100 to 44100.4 resets the modules without a
    // rebuild.
    if (integer_rate(sampleRate) != synth_->getSampleRate())
        rebuild(sampleRate);
    // Tested again because a failed rebuild leaves no synth.
    if (synth_ != nullptr)
        synth_->resetModules();
}

// The graph is built again at the rate by its script and sent what the old one was sent, in the order it
// came: as a graph built at that rate and sent the same, to the bit.
void LuaSynthInterface::rebuild(float sampleRate)
{
    // build gives the new report writer this same flag, so the replayed values are not reported to
    // the host as new changes.
    const ReportsMute mute(reportsMuted_);
    // The controllers are where the host left them, not the graph's: the new graph starts from them.
    HeldChannel held[midi_slot_count];
    // Has to precede the shutdown, which frees the router.
    hold_channels(router_, held);
    // The old graph's rings and tables go to the new one, which mostly asks for the same sizes.
    const ZeroedBlockKeeping keeping;
    shutdown();
    if (!build(sampleRate))
        return;
    // The replay goes to the synth and loadPatchText directly. Going through request or
    // sendMessage would record each item a second time.
    sends_.replay(
        [this](const t_message& kept)
        {
            // Delivery gets a copy, so the kept message stays as it was sent for the next rebuild.
            t_message message = kept;
            synth_->deliverParameter(message);
        },
        [this](const char* text) { loadPatchText(text); });
    // Comes after the replay, so the host's controller values have the last word over the new
    // router's own.
    give_channels_back(router_, held);
}

// Requests

int LuaSynthInterface::request(int code, void* data)
{
    // Answers differ by code: for the id lookups null data gives 0 but an unknown name gives -1.
    // An unknown code gives 0, like several handled ones, so 0 does not prove that a request was
    // understood.
    switch (code)
    {
    case dspRequestLoadPatch:
        if (data == nullptr)
            return 0;
        // The text is kept even if loading it then fails. Without a synth nothing is kept and
        // loadPatchText answers -1.
        if (synth_ != nullptr)
            sends_.keepText(static_cast<const char*>(data));
        return loadPatchText(static_cast<const char*>(data));
    case dspRequestSendMessage:
        return data != nullptr ? sendMessage(static_cast<t_message*>(data)) : 0;
    case dspRequestReadParameter:
        return data != nullptr ? readParameter(static_cast<t_message*>(data)) : -1;
    case dspRequestResetModules:
        if (synth_ != nullptr)
            synth_->resetModules();
        return 0;
    case dspRequestModuleId:
        return data != nullptr ? findModuleId(static_cast<const char*>(data)) : 0;
    case dspRequestParameterId:
        return data != nullptr ? findParameterId(static_cast<const QelParameterIdRequest*>(data)) : 0;
    case dspRequestReports:
        return handOutReports(static_cast<const ParameterReport**>(data));
    case dspRequestBackgroundWorkPending:
        return synth_ != nullptr && synth_->backgroundWorkPending() ? 1 : 0;
    case dspRequestRunBackgroundWork:
        return synth_ != nullptr ? synth_->runBackgroundWork() : 0;
    case dspRequestFinishBackgroundWork:
        return synth_ != nullptr ? synth_->finishBackgroundWork() : 0;
    case dspRequestLateBackgroundWork:
        // With 3 late pieces in graphs already gone and 2 in the present one, the answer is 5.
        return static_cast<int>(lateInGraphsGone_ + (synth_ != nullptr ? synth_->lateBackgroundWork() : 0u));
    case dspRequestLateBackgroundWorkWaiting:
        return synth_ != nullptr ? static_cast<int>(synth_->lateBackgroundWorkWaiting()) : 0;
    case dspRequestAttachLuaState:
        attachLuaState(static_cast<lua_State*>(data));
        return 0;
    case dspRequestRegisterSubSynth:
        registerSubSynth(static_cast<const QelSubSynthType*>(data));
        return 0;
    case dspRequestGraphBuilder:
        attachGraphBuilder(static_cast<lua_State*>(data));
        return 0;
    default:
        return 0;
    }
}

// Needs a synth; callers check for one or have just built it. Module 1 receives the text.
int LuaSynthInterface::readPatchText(const char* text)
{
    PatchTextIn in(text, std::strlen(text));
    return synth_->loadModuleState(1, in, true);
}

int LuaSynthInterface::loadPatchText(const char* text)
{
    if (synth_ == nullptr)
        return -1;
    const int result = readPatchText(text);
    // The modules are reset whatever the load answered, and the caller gets the load's result.
    synth_->resetModules();
    return result;
}

int LuaSynthInterface::sendMessage(t_message* message)
{
    if (synth_ == nullptr)
        return 0;
    // These three kinds carry parameter values and are kept for a rebuild. Other kinds go to the
    // controller map once and are not repeated after a rate change.
    const bool parameterValue = message->kind == message_float || message->kind == message_direct_value ||
                                message->kind == message_int;
    if (parameterValue)
    {
        sends_.keepValue(*message);
        synth_->deliverParameter(*message);
    }
    else
        synth_->dispatchMessage(message);
    return 0;
}

// Overwrites the message with the integer 0, so a caller that ignores the -1 does not read its own
// request back as a value.
static int unanswered(t_message* message)
{
    message->kind = message_int;
    message->value.bits = 0;
    return -1;
}

int LuaSynthInterface::readParameter(t_message* message)
{
    t_module* record = synth_ != nullptr ? synth_->findModuleById(message->module_id) : nullptr;
    if (record == nullptr)
        return unanswered(message);
    // The kind set by the caller picks the way of reading: a direct value comes from the parameter
    // entry where it can, any other kind from the module's own getter, where 0 means success.
    const bool answered = message->kind == message_direct_value
                              ? lua_synth_read_direct_parameter(record, message->parameter_id, message)
                              : record->get_parameter != nullptr &&
                                    record->get_parameter(record, message->parameter_id, message) == 0;
    return answered ? 0 : unanswered(message);
}

// Names are cut as records keep them, so that a module added under a long name is found under it again.
int LuaSynthInterface::findModuleId(const char* name)
{
    // The shortened name is a temporary that lives to the end of this statement, long enough for
    // the lookup.
    const t_module* record = synth_ != nullptr ? synth_->findModuleByName(graph_name(name).text) : nullptr;
    return record != nullptr ? static_cast<int>(record->id) : -1;
}

int LuaSynthInterface::findParameterId(const QelParameterIdRequest* query)
{
    const t_module* record = synth_ != nullptr ? synth_->findModuleById(query->moduleId) : nullptr;
    const t_parameter_entry* entry =
        record != nullptr ? module_find_parameter_by_name(record, query->parameterName) : nullptr;
    return entry != nullptr ? entry->parameter->getId() : -1;
}

// The pointer handed out leads to the writer's own reports, which process clears at the next block
// and shutdown deletes, so they must be read before then. A null argument asks for the count
// alone.
int LuaSynthInterface::handOutReports(const ParameterReport** reports)
{
    if (reports_ == nullptr)
        return 0;
    if (reports != nullptr)
        *reports = reports_->reports();
    return static_cast<int>(reports_->count());
}

void LuaSynthInterface::attachLuaState(lua_State* state)
{
    // A synth already built keeps the state it was given; the new one serves from the next build.
    luaState_ = state;
    if (state == nullptr)
        return;
    lua_pushlightuserdata(state, this);
    // The key is a fixed string, so a state remembers one interface, the last attached. The graph
    // function's table is keyed by address instead.
    lua_setfield(state, LUA_REGISTRYINDEX, interface_pointer_key);
    push_graph_library(state, nullptr);
    lua_setglobal(state, "synthGraph");
    open_lua_synth_buffer_type(state);
}

void LuaSynthInterface::attachGraphBuilder(lua_State* state)
{
    luaState_ = state;
    if (state == nullptr)
        return;
    // The index is taken before anything is pushed, so it still finds the function after the key
    // and table are added. The function itself stays on the caller's stack.
    const int builder = lua_gettop(state);
    lua_pushlightuserdata(state, this);
    lua_createtable(state, 0, 2);
    // Without a function the table is still stored, but lacks "synthCreationFunction", and
    // run_graph_function then calls nothing.
    if (builder > 0 && lua_isfunction(state, builder))
    {
        lua_pushvalue(state, builder);
        lua_setfield(state, -2, "synthCreationFunction");
    }
    push_graph_library(state, this);
    lua_setfield(state, -2, "synthGraphLib");
    lua_rawset(state, LUA_REGISTRYINDEX);
    open_lua_synth_buffer_type(state);
}

void LuaSynthInterface::registerSubSynth(const QelSubSynthType* type)
{
    if (type == nullptr || type->typeName == nullptr)
        return;
    auto entry = subSynthTypes_.insert_or_assign(type->typeName, *type).first;
    // The copied record still points to the caller's name. Pointing it to the map's key lets the
    // caller's string go away. Registering a name again replaces its earlier record.
    entry->second.typeName = entry->first.c_str();
}

const QelSubSynthType* LuaSynthInterface::findSubSynthType(const char* typeName) const
{
    const auto found = typeName != nullptr ? subSynthTypes_.find(typeName) : subSynthTypes_.end();
    return found != subSynthTypes_.end() ? &found->second : nullptr;
}

// Blocks

bool LuaSynthInterface::process(const MidiEventBuffer* midiIn, MidiEventBuffer*, const float* const* inputs,
                                float* const* outputs, uint32_t frames, uint32_t inputCount,
                                uint32_t outputCount, const TransportRecord* transport)
{
    // Unusable arguments still answer true, with nothing written; the first two outputs are
    // required.
    if (midiIn == nullptr || outputs == nullptr || outputCount < 2 || outputs[0] == nullptr ||
        outputs[1] == nullptr)
        return true;
    // The synth takes the frame count as an int, so larger counts are cut to the greatest int.
    const uint32_t length = std::min<uint32_t>(frames, 0x7fffffff);
    // A graph without an audio output, or whose output sleeps, writes nothing: the host still gets silence.
    std::fill_n(outputs[0], length, 0.0f);
    std::fill_n(outputs[1], length, 0.0f);
    if (synth_ == nullptr)
        return true;
    reports_->clear();
    dispatchMidi(*midiIn, length);
    // Stands in when the host gives no transport, so the port has one to read while it advances.
    static const TransportRecord stopped;
    syncPort_->setTransport(transport != nullptr ? transport : &stopped);
    syncPort_->advance(static_cast<int>(length), static_cast<float>(synth_->getSampleRate()));
    // The host's record is borrowed for this call, so the port must not keep a pointer to it.
    syncPort_->setTransport(nullptr);
    render(inputs, outputs, length, inputCount);
    return true;
}

void LuaSynthInterface::dispatchMidi(const MidiEventBuffer& midiIn, uint32_t frames)
{
    midi_router_reset(router_);
    for (size_t k = 0; k < midiIn.count(); ++k)
    {
        const MidiEvent& event = midiIn.at(k);
        // Stopping here relies on events in order of offset. In a block of 64 frames, an event at
        // 64 ends the loop, and it and those behind it are not dispatched.
        if (event.offset >= frames)
            break;
        const MidiEvent shortCopy{event.offset, event.status, event.data1, event.data2, 0, 0};
        midi_router_dispatch(router_, &shortCopy, &event);
    }
}

void LuaSynthInterface::render(const float* const* inputs, float* const* outputs, uint32_t frames,
                               uint32_t inputCount)
{
    // The cast drops const from the array of channel pointers; the samples were writable already.
    float** pair = const_cast<float**>(outputs);
    if (inputs == nullptr)
    {
        synth_->process(router_, pair, static_cast<int>(frames), nullptr);
        return;
    }
    FloatBufferAudioInSource source;
    if (inputCount == 2)
    {
        source.setChannel(0, inputs[0]);
        // A missing second channel repeats the first, so a mono input is heard on both sides.
        source.setChannel(1, inputs[1] != nullptr ? inputs[1] : inputs[0]);
    }
    else
    {
        // Channels beyond the source's sixteen slots are not heard.
        const uint32_t count = std::min<uint32_t>(inputCount, AudioInSource::max_channels);
        for (uint32_t channel = 0; channel < count; ++channel)
            source.setChannel(static_cast<int>(channel), inputs[channel]);
    }
    synth_->process(router_, pair, static_cast<int>(frames), &source);
}

// Direct reads

static t_parameter_entry* readable_entry(const t_module* record, int parameterId)
{
    // An entry flagged as not readable is passed over without ending the search, so a later entry
    // with the same id can still answer.
    for (t_parameter_entry* entry = record->parameters != nullptr ? record->parameters->head : nullptr;
         entry != nullptr; entry = entry->next)
    {
        if (entry->parameter->getId() == parameterId && (entry->flags & parameter_no_get) == 0)
            return entry;
    }
    return nullptr;
}

bool lua_synth_read_direct_parameter(t_module* record, int parameterId, t_message* message)
{
    if (record == nullptr || message == nullptr)
        return false;
    if (t_parameter_entry* entry = readable_entry(record, parameterId))
    {
        message->parameter_id = parameterId;
        message->module_id = static_cast<int32_t>(record->id);
        message->extra.bits = 0;
        if (StringParameter* text = dynamic_cast<StringParameter*>(entry->parameter))
        {
            message->kind = message_text_object;
            // Points to the parameter's own text, not a copy, so it must not be used after the
            // parameter is gone.
            message->value.text_object = &text->getText();
        }
        else
        {
            message->kind = message_direct_value;
            message->value.bits = 0;
            message->value.real = entry->parameter->getTargetValue();
        }
        return true;
    }
    // With no readable entry the module's getter is asked. Its success counts only with a direct
    // value; the message may have been changed even when this answers false, which readParameter
    // covers by overwriting it.
    return record->get_parameter != nullptr && record->get_parameter(record, parameterId, message) == 0 &&
           message->kind == message_direct_value;
}
