/*
 * Runs one plug-in instance's DSP and lets the audio thread, the host and Lua scripts share it
 * through one atomic state word. Each chunk tries once to take that word: on success MIDI is
 * merged, links and parameters are applied, the DSP runs and its results are published; otherwise
 * the chunk is silent and its MIDI is kept. Host and script calls take the same word by polling
 * for a limited time. Parameter values, shared slots and state floats are atomics, so readers need
 * not hold the DSP. A controller begins suspended, and `initialize` has to bind the DSP before
 * `resume` starts it.
 */
#include "scripting/synth_controller.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <lua.hpp>

#include "platform/clocks.h"
#include "platform/locks.h"
#include "platform/threads.h"
#include "scripting/gui_lua_libraries.h"
#include "scripting/lua_call.h"
#include "scripting/lua_state.h"
#include "scripting/midi_links.h"
#include "scripting/parameter_controller.h"
#include "scripting/synth_library.h"

namespace
{
constexpr double patienceSeconds = 5.0;
constexpr float fastLevelSeconds = 0.01f;
constexpr float slowLevelSeconds = 4.0f;
// Lies above the value and channel fields of a controller code (15 * 65536 + 127 * 256 is still
// below it), so a recorded code can't be mistaken for the slot's starting value of 0.
constexpr int32_t controllerCodeBase = 1048576;

// Polls `attempt` about every millisecond until it succeeds or about 5 s have passed.
template <class Attempt> bool keepTrying(Attempt attempt)
{
    // The clock is looked at only after a failed attempt, so there is at least one attempt, and
    // one that succeeds at once never sleeps.
    const double deadline = time_in_seconds() + patienceSeconds;
    while (!attempt())
    {
        if (time_in_seconds() >= deadline)
            return false;
        sleep_ms(1);
    }
    return true;
}

// A NaN is no new value; any number differs from a NaN.
bool isNewValue(float value, float cached)
{
    return value == value && !(value == cached);
}

// Leaves samples within 0.7 of zero as they are and bends larger ones towards 1 or -1. At 0.7 the
// divisor d is 1, which gives 1 - 0.3 = 0.7, so the curve joins the straight part without a step.
// An input of 1.6 makes d = 2 and gives 1 - 0.3 / 8 = 0.9625; the negative side mirrors this.
float softClip(float x)
{
    if (x > 0.7)
    {
        const float d = (x - 0.7f) * 1.1111112f + 1.0f;
        return 1.0f - 0.3f / (d * d * d);
    }
    if (x < -0.7)
    {
        const float d = std::fabs((x + 0.7f) * 1.1111112f - 1.0f);
        return -1.0f + 0.3f / (d * d * d);
    }
    return x;
}

// Non-finite and denormal samples become silence, so they reach neither the host nor the meters.
void scrub(float* samples, uint32_t frames)
{
    // The first comparison is negated so that a NaN, which fails every comparison, is caught along
    // with zeros and denormals. Infinity passes it and needs the second test.
    for (uint32_t k = 0; k < frames; ++k)
        if (!(std::fabs(samples[k]) >= FLT_MIN) || !std::isfinite(samples[k]))
            samples[k] = 0.0f;
}

// A null pointer is stored as nil, which removes the registry entry, so scripts find no value
// instead of a null userdata.
void publishPointer(lua_State* L, const char* key, void* pointer)
{
    if (pointer)
        lua_pushlightuserdata(L, pointer);
    else
        lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, key);
}

// The result points into `text` and holds only while that string lives unchanged.
const char* orNull(const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}
} // namespace

// Slots 0 to 128 start at -1, because 0 is a real controller value or program number and -1 can't
// arrive by MIDI. The last process time starts at now, so the time without chunks counts from
// construction and not from zero.
SynthController::SynthController(const char* supportScriptPath, const char* prelude)
    : supportScriptPath_(supportScriptPath ? supportScriptPath : ""), prelude_(prelude ? prelude : "")
{
    for (int slot = 0; slot < sharedSlotCount; ++slot)
        sharedSlots_[slot].store(slot <= slotProgram ? -1.0f : 0.0f, std::memory_order_relaxed);
    sharedSlots_[slotTempo].store(120.0f, std::memory_order_relaxed);
    setUpFollowers(getSampleRate());
    lock_ = critical_section_new();
    lastProcessTime_.store(time_in_seconds(), std::memory_order_relaxed);
}

SynthController::~SynthController()
{
    // Closing a Lua state runs its finalizers, so it comes first, while the lock and the link
    // table still exist.
    closeLuaState(luaState_);
    critical_section_free(lock_);
    delete midiLinks_.load(std::memory_order_acquire);
}

void SynthController::release()
{
    // A worker left running owns the controller now.
    if (!stopWorker())
        return;
    shutDownBindings();
    delete this;
}

void SynthController::shutDownBindings()
{
    // Already being suspended counts as success here. The answer is kept because the DSP may be
    // shut down only if it was really obtained.
    const bool suspended = suspend();
    CriticalSectionScope scope(lock_);
    if (guiEndpoint_)
        guiEndpoint_->unregisterFromLua(luaState_);
    // A DSP that could not be had is still somebody's; it is left alone.
    if (suspended)
        dsp_->shutdown();
}

lua_State* SynthController::getLuaState()
{
    CriticalSectionScope scope(lock_);
    if (!luaState_)
    {
        // The member is set before the scripts run, so a native function that asks for the state
        // while they load gets this one and doesn't make a second. If creation fails the member
        // stays null and the next call tries again.
        luaState_ = newLuaStateWithOwner(this);
        if (luaState_)
        {
            prepareLuaState(luaState_, orNull(supportScriptPath_), orNull(prelude_));
            runLuaString(luaState_, "require 'synth_controller'", 0);
        }
    }
    return luaState_;
}

void SynthController::initialize(QelDSPInterface* dsp, QelParameterControllerInterface* parameterController,
                                 QelGUICommunicationInterface* guiEndpoint)
{
    CriticalSectionScope scope(lock_);
    if (workerThread_.joinable())
        return;
    lua_State* L = getLuaState();
    // Later code can call `dsp_` without a null check. The script is still given the original
    // pointer below, so it sees nil when no DSP was passed.
    dsp_ = dsp ? dsp : &silentDsp_;
    parameterController_ = parameterController;
    guiEndpoint_ = guiEndpoint;
    // Needs both pointers set above, and has to precede the library registration, which is given
    // the parameter count.
    bindParameters();
    stateFloatCount_ = dsp_->getSynthStateFloatCount();
    stateFloats_.reset(new std::atomic<float>[stateFloatCount_]);
    for (uint32_t i = 0; i < stateFloatCount_; ++i)
        stateFloats_[i].store(0.0f, std::memory_order_relaxed);
    dsp_->initialize(getSampleRate());
    if (L)
    {
        publishPointer(L, "QelDSPInterfaceInstance", dsp);
        publishPointer(L, "QelParameterControllerInterfaceInstance", parameterController);
        publishPointer(L, "QelGUICommunicationInterfaceInstance", guiEndpoint);
        registerGuiCommunication(guiEndpoint, L, lock_);
        registerSynthLibrary(L, parameterCount_);
        callHook("initialize", nullptr, 0);
    }
    // Started last, so the worker meets finished bindings and a script whose initialize hook has
    // already run. Its thread is also what makes a second `initialize` return early.
    startWorker();
}

// The storage learns the DSP's starting values without the host hearing of them.
void SynthController::bindParameters()
{
    parameterCount_ = dsp_->getParameterCount();
    // Host parameters are the first indices of the full range. Limiting their count keeps those
    // indices inside the arrays: 10 exported out of 8 in total becomes 8.
    exportedParameterCount_ = std::min<uint64_t>(dsp_->getExportedParameterCount(), parameterCount_);
    parameterValues_.reset(new std::atomic<float>[parameterCount_]);
    parameterDirty_.reset(new std::atomic<uint8_t>[parameterCount_]);
    for (uint64_t i = 0; i < parameterCount_; ++i)
    {
        // Has to be alive when the value is stored below, as it is what keeps that store from the
        // host.
        AutomationSuppressor quiet(parameterController_);
        const float value = dsp_->getParameter(static_cast<uint32_t>(i));
        if (i < exportedParameterCount_ && parameterController_)
            parameterController_->setParameter(static_cast<int32_t>(i), value);
        // The cache starts at what the DSP already has, with no dirty flags, so the first flush
        // repeats no internal parameter.
        parameterValues_[i].store(value, std::memory_order_relaxed);
        parameterDirty_[i].store(0, std::memory_order_relaxed);
    }
}

// Followers 0 and 1 are the fast left and right meters, 2 and 3 the slow ones; metering relies on
// this order when it uses `side` and `side + 2`.
void SynthController::setUpFollowers(float sampleRate)
{
    levelFollowers_[0].init(sampleRate, fastLevelSeconds);
    levelFollowers_[1].init(sampleRate, fastLevelSeconds);
    levelFollowers_[2].init(sampleRate, slowLevelSeconds);
    levelFollowers_[3].init(sampleRate, slowLevelSeconds);
}

bool SynthController::process(const MidiEventBuffer* midi, MidiEventBuffer* midiOut,
                              const float* const* inputs, float* const* outputs, uint32_t frames,
                              bool skipIdle, uint32_t inputChannels, uint32_t outputChannels,
                              const TransportRecord* transport)
{
    if (frames == 0)
        return true;
    const TransportRecord& chunkTransport = transport ? *transport : defaultTransport_;
    const double start = time_in_seconds();
    // Recorded even if the DSP turns out to be taken, since a silent chunk also shows that audio
    // is still running.
    lastProcessTime_.store(start, std::memory_order_relaxed);
    int32_t expected = dspFree;
    // A single attempt with no waiting, as the audio thread must not block. It succeeds only from
    // dspFree, so a parked DSP also leads to silence.
    if (!dspState_.compare_exchange_strong(expected, dspInUse, std::memory_order_acquire))
    {
        processSilently(midi, outputs, frames, outputChannels, start);
        recordLoad(start, frames);
        return true;
    }
    injected_.drain(start, getSampleRate(), pendingMidi_);
    // The result may refer to `pendingMidi_` itself, so that buffer is not consumed until the MIDI
    // slots have been recorded.
    const MidiEventBuffer& chunkMidi = mergeChunkMidi(midi, frames);
    applyMidiLinks(chunkMidi, frames);
    // After the links, so a controller that moves a parameter is heard in the same chunk.
    flushParameters();
    const bool result = dsp_->process(&chunkMidi, midiOut, inputs, outputs, frames, inputChannels,
                                      outputChannels, &chunkTransport);
    readStateFloats();
    const bool park = fade(outputs, frames, outputChannels);
    recordMidiSlots(chunkMidi, frames);
    recordTransport(chunkTransport);
    if (pendingMidi_.count() > 0)
        pendingMidi_.consume(frames);
    // The release store hands over everything done to the DSP to the next taker, so no DSP call
    // may follow it in this chunk.
    dspState_.store(park ? dspParked : dspFree, std::memory_order_release);
    // Works on the output buffers alone, so the DSP need not be held. The meters see the signal
    // after any fade.
    meterAndClipOutput(outputs, frames, outputChannels);
    if (!skipIdle)
        idle();
    recordLoad(start, frames);
    return result;
}

// Keeps MIDI that arrives while the DSP is held elsewhere. Host events move to offset 0, because
// their chunk will be over by the time they are played, and so sound at the start of the next
// chunk that gets the DSP.
void SynthController::processSilently(const MidiEventBuffer* midi, float* const* outputs, uint32_t frames,
                                      uint32_t outputChannels, double now)
{
    for (uint32_t channel = 0; channel < outputChannels; ++channel)
        std::fill(outputs[channel], outputs[channel] + frames, 0.0f);
    for (size_t i = 0; midi && i < midi->count() && midi->at(i).offset < frames; ++i)
    {
        MidiEvent event = midi->at(i);
        event.offset = 0;
        pendingMidi_.insertEvent(event);
    }
    injected_.drain(now, getSampleRate(), pendingMidi_);
}

// With nothing pending the host's buffer is passed through without a copy. Otherwise host events
// inside the chunk are inserted among the pending ones; the loop stops at the first offset past
// the chunk, which relies on events being ordered by offset.
const MidiEventBuffer& SynthController::mergeChunkMidi(const MidiEventBuffer* midi, uint32_t frames)
{
    if (pendingMidi_.count() == 0)
        return midi ? *midi : pendingMidi_;
    for (size_t i = 0; midi && i < midi->count() && midi->at(i).offset < frames; ++i)
        pendingMidi_.insertEvent(midi->at(i));
    return pendingMidi_;
}

void SynthController::applyMidiLinks(const MidiEventBuffer& midi, uint32_t frames)
{
    // Read once per chunk, so a table made while the chunk runs takes effect with the next one.
    const MidiLinkTable* links = midiLinks_.load(std::memory_order_acquire);
    // Host parameters move through the parameter controller and reach the DSP with the flush that
    // follows; internal ones are cached and marked dirty for it.
    const MidiLinkTargets targets{parameterController_, parameterValues_.get(), parameterDirty_.get(),
                                  parameterCount_, exportedParameterCount_};
    for (size_t i = 0; i < midi.count() && midi.at(i).offset < frames; ++i)
    {
        const MidiControl control = decodeMidiController(midi.at(i));
        if (control.controlId < 0)
            continue;
        // Packs the event into one number: controller 7 with value 100 and channel field 2 gives 7
        // + 25600 + 131072 + 1048576 = 1205255. This stays below 2^24, so the float slot holds it
        // exactly.
        const int32_t code =
            control.controlId + control.value * 256 + control.channel * 65536 + controllerCodeBase;
        sharedSlots_[slotLastController].store(static_cast<float>(code), std::memory_order_relaxed);
        if (links)
            links->apply(midi.at(i), targets);
    }
}

void SynthController::flushParameters()
{
    if (parameterController_)
        for (uint64_t j = 0; j < exportedParameterCount_; ++j)
        {
            // Host parameters are polled and compared with the cache, which holds the value last
            // exchanged with the DSP. Updating the cache anywhere without telling the DSP would
            // hide a change from this test.
            const float value = parameterController_->getParameter(static_cast<int32_t>(j));
            if (!isNewValue(value, parameterValues_[j].load(std::memory_order_relaxed)))
                continue;
            parameterValues_[j].store(value, std::memory_order_relaxed);
            dsp_->setParameter(static_cast<uint32_t>(j), value);
        }
    // The flag is cleared before the value is read, so a value stored meanwhile is given on the next flush.
    for (uint64_t i = exportedParameterCount_; i < parameterCount_; ++i)
        if (parameterDirty_[i].exchange(0, std::memory_order_acq_rel))
            dsp_->setParameter(static_cast<uint32_t>(i), parameterValues_[i].load(std::memory_order_relaxed));
}

// Copies the DSP's floats while it is held, so scripts can read them later without taking it.
void SynthController::readStateFloats()
{
    for (uint32_t i = 0; i < stateFloatCount_; ++i)
        stateFloats_[i].store(dsp_->getSynthStateFloat(i), std::memory_order_relaxed);
}

// A chunk that answers a park request fades out; the first chunk after a release fades in. Answers whether
// the DSP is to be parked.
bool SynthController::fade(float* const* outputs, uint32_t frames, uint32_t outputChannels)
{
    // Only exactly 1 counts as a request.
    const bool park = sharedSlots_[slotParkRequest].load(std::memory_order_relaxed) == 1.0f;
    // The exchange uses up the pending fade-in, so just one chunk gets it. The flag starts out
    // true, which makes the very first chunk fade in too.
    const bool fadeIn = fadeInPending_.exchange(false, std::memory_order_acq_rel);
    // Written before the state word turns to dspParked, so whoever finds the DSP parked can also
    // read why.
    if (park)
        dspRequest_.store(safeCallRequest, std::memory_order_release);
    if (!park && !fadeIn)
        return false;
    // For 4 frames the fade-out gains are 1, 0.75, 0.5, 0.25 and the fade-in gains 0, 0.25, 0.5,
    // 0.75. A chunk that does both gets their product.
    const float n = static_cast<float>(frames);
    for (uint32_t channel = 0; channel < outputChannels; ++channel)
        for (uint32_t k = 0; k < frames; ++k)
        {
            float gain = 1.0f;
            if (park)
                gain *= static_cast<float>(frames - k) / n;
            if (fadeIn)
                gain *= static_cast<float>(k) / n;
            outputs[channel][k] *= gain;
        }
    return park;
}

void SynthController::recordMidiSlots(const MidiEventBuffer& midi, uint32_t frames)
{
    for (size_t i = 0; i < midi.count() && midi.at(i).offset < frames; ++i)
    {
        const MidiEvent& event = midi.at(i);
        const uint8_t type = event.status & 0xF0;
        // A note-on with velocity 0 is a note-off in MIDI and doesn't count as activity, nor does
        // polyphonic pressure (0xA0). The slot is only raised here and stays at 1 until something
        // else writes it.
        const bool active = (type == 0x90 && event.data2 > 0) || (type >= 0xB0 && type <= 0xE0);
        if (active)
            sharedSlots_[slotMidiActivity].store(1.0f, std::memory_order_relaxed);
        if (type == 0xB0 && event.data1 < 128)
            sharedSlots_[event.data1].store(event.data2, std::memory_order_relaxed);
        else if (type == 0xC0)
            sharedSlots_[slotProgram].store(event.data1, std::memory_order_relaxed);
        else if (type == 0xD0)
            sharedSlots_[slotPressure].store(event.data1, std::memory_order_relaxed);
        else if (type == 0xE0)
        {
            // Joins two 7-bit halves into 0 to 16383 and centres them: data2 = 64 with data1 = 0
            // gives 0. The range is lopsided, -8192 to 8191, so each side has its own scale to
            // reach -1 and 1.
            const int32_t bend = (event.data2 & 0x7f) * 128 + (event.data1 & 0x7f) - 8192;
            const float scale = bend < 0 ? 1.0f / 8192.0f : 1.0f / 8191.0f;
            sharedSlots_[slotPitchBend].store(static_cast<float>(bend) * scale, std::memory_order_relaxed);
        }
    }
}

void SynthController::recordTransport(const TransportRecord& transport)
{
    sharedSlots_[slotPlaying].store(transport.playing ? 1.0f : 0.0f, std::memory_order_relaxed);
    sharedSlots_[slotTempo].store(static_cast<float>(transport.tempo), std::memory_order_relaxed);
}

// The meters and the clipper work on the stereo pair; a mono output has only its left side.
void SynthController::meterAndClipOutput(float* const* outputs, uint32_t frames, uint32_t outputChannels)
{
    // Comes before the followers, since a NaN fed into a running level could stay in it. It covers
    // every channel, while metering and clipping stop at two.
    for (uint32_t channel = 0; channel < outputChannels; ++channel)
        scrub(outputs[channel], frames);
    const uint32_t sides = std::min<uint32_t>(outputChannels, 2);
    for (uint32_t side = 0; side < sides; ++side)
    {
        float level = 0.0f, peak = 0.0f, slowLevel = 0.0f, slowPeak = 0.0f;
        levelFollowers_[side].process(outputs[side], static_cast<int>(frames), level, peak);
        levelFollowers_[side + 2].process(outputs[side], static_cast<int>(frames), slowLevel, slowPeak);
        sharedSlots_[slotLevelLeft + side].store(level, std::memory_order_relaxed);
        sharedSlots_[slotSlowLevelLeft + side].store(slowLevel, std::memory_order_relaxed);
        // Holds the highest peak until a lower value is written to the slot from elsewhere. Levels
        // and peaks are taken before clipping, so they can show an overload that the output no
        // longer has.
        std::atomic<float>& peakHold = sharedSlots_[slotPeakLeft + side];
        if (peak > peakHold.load(std::memory_order_relaxed))
            peakHold.store(peak, std::memory_order_relaxed);
    }
    if (!softClipping_.load(std::memory_order_relaxed))
        return;
    for (uint32_t side = 0; side < sides; ++side)
        for (uint32_t k = 0; k < frames; ++k)
            outputs[side][k] = softClip(outputs[side][k]);
}

void SynthController::recordLoad(double start, uint32_t frames)
{
    // The share of the chunk's own duration spent on it: 2.5 ms for 480 frames at 48000 Hz (10 ms)
    // gives 0.25, and above 1 is slower than real time. `frames` can't be 0, as `process` returns
    // early then.
    const double load = (time_in_seconds() - start) / frames * getSampleRate();
    sharedSlots_[slotLoad].store(static_cast<float>(load), std::memory_order_relaxed);
}

int32_t SynthController::takeDsp()
{
    // Stays dspInUse if every attempt fails, which is how callers recognise a timeout.
    int32_t found = dspInUse;
    keepTrying(
        [&]
        {
            for (int32_t from : {dspFree, dspParked})
            {
                // A failed exchange overwrites `expected` with the state it saw, so each try needs
                // a fresh copy.
                int32_t expected = from;
                if (dspState_.compare_exchange_strong(expected, dspInUse, std::memory_order_acq_rel))
                {
                    found = from;
                    return true;
                }
            }
            return false;
        });
    return found;
}

// Waits for the lock before the DSP, so no parked pass or script call holds it meanwhile: only a chunk
// being processed can keep it, and never for long.
bool SynthController::suspend()
{
    if (!isRunning())
        return true;
    if (!keepTrying([this] { return critical_section_try_enter(lock_); }))
        return false;
    // Asked again under the lock, because another caller may have suspended the controller during
    // the wait.
    bool suspended = !isRunning();
    if (!suspended && takeDsp() != dspInUse)
    {
        // Both marks are set before the word is given back, so the next taker already sees the
        // controller as suspended. The word returns as free even if it was found parked, which
        // ends that park.
        running_.store(false, std::memory_order_release);
        // The depth starts at 1 for a new controller and is lowered by `resume`, so it stays above
        // 0 for as long as the controller is suspended.
        safeContextDepth_.fetch_add(1, std::memory_order_acq_rel);
        dspState_.store(dspFree, std::memory_order_release);
        suspended = true;
    }
    critical_section_leave(lock_);
    return suspended;
}

bool SynthController::resume(float sampleRate)
{
    CriticalSectionScope scope(lock_);
    if (isRunning())
        return true;
    sampleRate_.store(sampleRate, std::memory_order_relaxed);
    setUpFollowers(sampleRate);
    // Runs while the controller still counts as suspended, so hooks called here are in a safe
    // context.
    idle();
    const int32_t found = takeDsp();
    if (found == dspInUse)
        return false;
    // Values go in before the reset, so the DSP resets with its current settings. That reset also
    // serves one still waiting, hence the cleared flag.
    loadParametersIntoDsp();
    dsp_->reset(sampleRate);
    resetPending_ = false;
    safeContextDepth_.fetch_sub(1, std::memory_order_acq_rel);
    // Set before the word is released, so a chunk that takes the DSP finds the controller running.
    running_.store(true, std::memory_order_release);
    dspState_.store(found, std::memory_order_release);
    return true;
}

// Unlike a flush, this gives the DSP every value whether it changed or not, as it may have missed
// changes. The caller must hold the DSP.
void SynthController::loadParametersIntoDsp()
{
    for (uint64_t i = 0; i < parameterCount_; ++i)
    {
        if (i < exportedParameterCount_ && parameterController_)
            parameterValues_[i].store(parameterController_->getParameter(static_cast<int32_t>(i)),
                                      std::memory_order_relaxed);
        parameterDirty_[i].store(0, std::memory_order_relaxed);
        dsp_->setParameter(static_cast<uint32_t>(i), parameterValues_[i].load(std::memory_order_relaxed));
    }
}

std::string SynthController::saveState()
{
    CriticalSectionScope scope(lock_);
    // Uses the member directly, so saving never creates a Lua state just to find it has nothing to
    // save.
    lua_State* L = luaState_;
    std::string bytes;
    if (!L)
        return bytes;
    const int top = lua_gettop(L);
    // Numbers count in their string form.
    if (pushCallback(L, "saveState") && callLuaFunction(L, 0, 1) && lua_isstring(L, -1))
    {
        // The explicit length keeps zero bytes in the data. The copy is made before the stack is
        // restored, because Lua may free the string once it is popped.
        size_t length = 0;
        const char* data = lua_tolstring(L, -1, &length);
        bytes.assign(data, length);
    }
    lua_settop(L, top);
    return bytes;
}

bool SynthController::restoreState(const char* bytes, size_t length)
{
    if (!bytes || length == 0)
        return false;
    CriticalSectionScope scope(lock_);
    lua_State* L = luaState_;
    if (!L)
        return false;
    const int top = lua_gettop(L);
    bool taken = false;
    if (pushCallback(L, "restoreState"))
    {
        lua_pushlstring(L, bytes, length);
        // Only an explicit false refuses the bytes; a hook that returns nothing yields nil and
        // counts as having taken them.
        taken = callLuaFunction(L, 1, 1) && !(lua_isboolean(L, -1) && !lua_toboolean(L, -1));
    }
    lua_settop(L, top);
    return taken;
}

// `value` is left untouched when the index is out of range.
bool SynthController::readParameter(uint64_t index, float& value) const
{
    if (index >= parameterCount_)
        return false;
    if (index < exportedParameterCount_ && parameterController_)
        value = parameterController_->getParameter(static_cast<int32_t>(index));
    else
        value = parameterValues_[index].load(std::memory_order_relaxed);
    return true;
}

// The value is stored before the flag, and the flag's release store pairs with the exchange in
// `flushParameters`. The other way round, a flush could clear the flag, pass on the old value and
// lose the new one.
void SynthController::setParameterCache(uint64_t index, float value)
{
    parameterValues_[index].store(value, std::memory_order_relaxed);
    parameterDirty_[index].store(1, std::memory_order_release);
}

void SynthController::writeParameter(uint64_t index, float value, bool immediate)
{
    if (index >= parameterCount_)
        return;
    // Suspended, or inside a parked pass: the DSP is ours, and the value needs no flush.
    const bool direct = !isRunning() || (immediate && isInSafeContext());
    // While running without direct access, a host value goes to the parameter controller alone.
    // The cache deliberately keeps the old value, as that difference is what makes the next flush
    // pass it to the DSP.
    const bool host = index < exportedParameterCount_;
    if (host && parameterController_)
        parameterController_->setParameter(static_cast<int32_t>(index), value);
    if (direct)
    {
        parameterValues_[index].store(value, std::memory_order_relaxed);
        dsp_->setParameter(static_cast<uint32_t>(index), value);
    }
    else if (!host)
        setParameterCache(index, value);
}

int32_t SynthController::holdDspForScript()
{
    // The DSP is already held for the caller in a safe context. Taking it again would wait for a
    // hold that can't end until this call returns.
    if (isInSafeContext())
        return heldAlready;
    return takeDsp();
}

// heldAlready and dspInUse are ignored, since neither means that this call took the word. A DSP
// found parked goes back to parked.
void SynthController::releaseDspForScript(int32_t held)
{
    if (held == dspFree || held == dspParked)
        dspState_.store(held, std::memory_order_release);
}

void SynthController::refreshParameters(uint64_t first, uint64_t last)
{
    if (parameterCount_ == 0)
        return;
    // Zero parameters were ruled out above, so the unsigned subtraction can't wrap. With 8
    // parameters, a last of 20 becomes 7, and a first of 9 then leaves nothing to do.
    last = std::min(last, parameterCount_ - 1);
    if (first > last)
        return;
    const int32_t held = holdDspForScript();
    if (held == dspInUse)
        return;
    // Pending writes have to reach the DSP first; otherwise its older values would be read back
    // over them.
    flushParameters();
    for (uint64_t p = first; p <= last; ++p)
    {
        const float value = dsp_->getParameter(static_cast<uint32_t>(p));
        if (!isNewValue(value, parameterValues_[p].load(std::memory_order_relaxed)))
            continue;
        // With the cache brought level and the flag cleared below, the next flush doesn't send the
        // DSP its own value again.
        parameterValues_[p].store(value, std::memory_order_relaxed);
        if (p < exportedParameterCount_ && parameterController_)
            parameterController_->setParameter(static_cast<int32_t>(p), value);
        parameterDirty_[p].store(0, std::memory_order_relaxed);
    }
    releaseDspForScript(held);
}

void SynthController::requestReset()
{
    const int32_t held = holdDspForScript();
    // Within a parked pass the reset waits for its end; a DSP that could not be had waits for the next one.
    if (held == heldAlready || held == dspInUse)
    {
        // Suspension is a safe context too, so a reset asked for then also waits here and is
        // covered by the one in `resume`.
        resetPending_ = true;
        return;
    }
    dsp_->reset(getSampleRate());
    releaseDspForScript(held);
}

float SynthController::getSharedSlot(int slot) const
{
    if (slot < 0 || slot >= sharedSlotCount)
        return 0.0f;
    return sharedSlots_[slot].load(std::memory_order_acquire);
}

void SynthController::setSharedSlot(int slot, float value)
{
    if (slot >= 0 && slot < sharedSlotCount)
        sharedSlots_[slot].exchange(value, std::memory_order_acq_rel);
}

float SynthController::getStateFloat(uint32_t index) const
{
    return index < stateFloatCount_ ? stateFloats_[index].load(std::memory_order_relaxed) : 0.0f;
}

// The table is complete before its pointer is published, so the audio thread sees either none or a
// usable one. It isn't replaced or freed before the destructor, which lets a chunk keep using the
// pointer it loaded. The check and the store are separate steps, so callers must hold the lock to
// avoid making two tables.
MidiLinkTable* SynthController::enableMidiLinks()
{
    MidiLinkTable* links = midiLinks_.load(std::memory_order_acquire);
    if (!links)
    {
        links = new MidiLinkTable();
        midiLinks_.store(links, std::memory_order_release);
    }
    return links;
}
