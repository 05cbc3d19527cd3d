#include "scripting/controller/controller_audio_block.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "scripting/controller/controller_parameters.h"
#include "scripting/controller/controller_patience.h"
#include "scripting/controller/midi_links.h"
#include "scripting/dsp/sample_bits.h"

namespace
{
constexpr float fastLevelSeconds = 0.01f;
constexpr float slowLevelSeconds = 4.0f;
constexpr int32_t controllerCodeBase = 1048576;
// The most channels a chunk split at a reset carries; a chunk with more fades out over its whole length and
// resets at its end.
constexpr uint32_t splitChannelLimit = 8;
constexpr double pi = 3.14159265358979323846;

// The gain of a half-cosine ramp from 1 to 0 at step `done` of `length`.
float falling_gain(uint32_t done, uint32_t length)
{
    return static_cast<float>(0.5 + 0.5 * std::cos(pi * done / length));
}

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

// Whether any sample lies beyond the soft clip's knee, where it changes what it is given (no float lies
// between 0.7f and 0.7). One pass with no early exit, so it vectorises.
bool reachesKnee(const float* samples, uint32_t frames)
{
    unsigned beyond = 0;
    for (uint32_t k = 0; k < frames; ++k)
        beyond |= std::fabs(samples[k]) > 0.7f;
    return beyond != 0;
}

// Non-finite and denormal samples become silence, so they reach neither the host nor the meters. A select
// rather than a branch, so the loop vectorises.
void scrub(float* samples, uint32_t frames)
{
    for (uint32_t k = 0; k < frames; ++k)
    {
        const float magnitude = std::fabs(samples[k]);
        samples[k] = magnitude >= FLT_MIN && magnitude <= FLT_MAX ? samples[k] : 0.0f;
    }
}
} // namespace

ControllerAudioBlock::ControllerAudioBlock(ControllerParameters& parameters) : parameters_(parameters)
{
    for (int slot = 0; slot < sharedSlotCount; ++slot)
        sharedSlots_[slot].store(slot <= slotProgram ? -1.0f : 0.0f, std::memory_order_relaxed);
    sharedSlots_[slotTempo].store(120.0f, std::memory_order_relaxed);
    setUpFollowers(sampleRate());
    waitingRate_ = sampleRate();
    lastProcessTime_.store(time_in_seconds(), std::memory_order_relaxed);
}

ControllerAudioBlock::~ControllerAudioBlock()
{
    delete midiLinks_.load(std::memory_order_acquire);
}

void ControllerAudioBlock::bind(QelDSPInterface* dsp)
{
    dsp_ = dsp ? dsp : &silentDsp_;
    stateFloatCount_ = dsp_->getSynthStateFloatCount();
    stateFloats_.reset(new std::atomic<float>[stateFloatCount_]);
    for (uint32_t i = 0; i < stateFloatCount_; ++i)
        stateFloats_[i].store(0.0f, std::memory_order_relaxed);
}

void ControllerAudioBlock::setSampleRate(float sampleRate)
{
    sampleRate_.store(sampleRate, std::memory_order_relaxed);
    followersStale_.store(true, std::memory_order_release);
}

void ControllerAudioBlock::setUpFollowers(float sampleRate)
{
    levelFollowers_[0].init(sampleRate, fastLevelSeconds);
    levelFollowers_[1].init(sampleRate, fastLevelSeconds);
    levelFollowers_[2].init(sampleRate, slowLevelSeconds);
    levelFollowers_[3].init(sampleRate, slowLevelSeconds);
}

bool ControllerAudioBlock::process(const MidiEventBuffer* midi, MidiEventBuffer* midiOut,
                                   const float* const* inputs, float* const* outputs, uint32_t frames,
                                   uint32_t inputChannels, uint32_t outputChannels,
                                   const TransportRecord* transport, bool& ranDsp)
{
    ranDsp = false;
    const TransportRecord& chunkTransport = transport ? *transport : defaultTransport_;
    const double start = time_in_seconds();
    lastProcessTime_.store(start, std::memory_order_relaxed);
    lastChunkSeconds_.store(frames / static_cast<double>(sampleRate()), std::memory_order_relaxed);
    lastChunkThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    if (followersStale_.exchange(false, std::memory_order_acq_rel))
        setUpFollowers(sampleRate());
    retimeWaitingMidi();
    const uint32_t resetsAsked = resetsAsked_.load(std::memory_order_acquire);
    if (resetsAsked != resetsSeen_)
    {
        resetsSeen_ = resetsAsked;
        waitingMidi_.dropHeld();
    }
    int32_t expected = dspFree;
    if (!dspState_.compare_exchange_strong(expected, dspInUse, std::memory_order_acquire))
    {
        processSilently(midi, outputs, frames, outputChannels, start);
        return true;
    }
    // Suspended: the host asked for no processing, and the DSP is not entered.
    if (!isRunning())
    {
        dspState_.store(dspFree, std::memory_order_release);
        silence(outputs, frames, outputChannels);
        return true;
    }
    // What the last chunk left sounding before a resume's reset is gone: a restore that comes before this
    // chunk resets at once, as in a new instance, rather than fading the reset DSP out and in.
    if (settled_.exchange(false, std::memory_order_acq_rel))
        quiet_ = true;
    // The chunk that parks the DSP gives it no MIDI: what comes from now on plays after the parked pass, so
    // a reset there does not take back notes struck meanwhile.
    const bool safeCall = sharedSlot(slotParkRequest) == 1.0f;
    const bool park = safeCall || controllerParkWanted();
    if (park)
    {
        dspRequest_.store(safeCall ? safeCallRequest : controllerRequest, std::memory_order_release);
        holdChunkMidi(midi, frames, start);
    }
    else
    {
        if (takeResetRequest())
            beginReset();
        if (rampOutLeft_ > 0)
        {
            const bool result = processAroundReset(midi, midiOut, inputs, outputs, frames, inputChannels,
                                                   outputChannels, chunkTransport, start);
            dspState_.store(dspFree, std::memory_order_release);
            meterAndClipOutput(outputs, frames, outputChannels);
            ranDsp = true;
            return result;
        }
        waitingMidi_.release();
        injected_.drain(start, sampleRate(), waitingMidi_);
    }
    const MidiEventBuffer& chunkMidi = park ? noMidi_ : waitingMidi_.chunkMidi(midi, frames);
    applyMidiLinks(chunkMidi, frames);
    parameters_.flush(*dsp_);
    const bool result = dsp_->process(&chunkMidi, midiOut, inputs, outputs, frames, inputChannels,
                                      outputChannels, &chunkTransport);
    readStateFloats();
    fade(outputs, frames, outputChannels, park);
    if (park && rampOutLeft_ > 0)
        finishRampOut(outputs, frames, outputChannels);
    rampIn(outputs, 0, frames, outputChannels);
    recordMidiSlots(chunkMidi, frames);
    recordTransport(chunkTransport);
    if (!park)
        waitingMidi_.consume(frames);
    dspState_.store(park ? dspParked : dspFree, std::memory_order_release);
    meterAndClipOutput(outputs, frames, outputChannels);
    ranDsp = true;
    return result;
}

// After a silent chunk there is nothing to fade: the DSP is reset at once, with the parameters the chunk
// brings, and the chunk plays exactly as a first one would. Otherwise the fade-out begins.
void ControllerAudioBlock::beginReset()
{
    if (rampOutLeft_ > 0)
        return;
    if (rampInLeft_ > 0)
    {
        // The fade-out starts from the gain the fade-in reached: the same ramp, run back.
        rampOutLeft_ = rampFrames_ - rampInLeft_;
        if (rampOutLeft_ > 0)
        {
            rampInLeft_ = 0;
            return;
        }
        // Nothing has sounded since the last reset: its fade-in goes on, from the newest state.
        parameters_.flush(*dsp_);
        dsp_->reset(sampleRate());
        return;
    }
    if (quiet_)
    {
        parameters_.flush(*dsp_);
        dsp_->reset(sampleRate());
        return;
    }
    rampFrames_ = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(sampleRate() * resetRampSeconds)));
    rampOutLeft_ = rampFrames_;
}

void ControllerAudioBlock::settleReset()
{
    takeResetRequest();
    rampOutLeft_ = 0;
    rampInLeft_ = 0;
    settled_.store(true, std::memory_order_release);
}

void ControllerAudioBlock::finishRampOut(float* const* outputs, uint32_t frames, uint32_t outputChannels)
{
    const uint32_t ramped = std::min(frames, rampOutLeft_);
    rampOut(outputs, 0, ramped, outputChannels);
    for (uint32_t channel = 0; channel < outputChannels; ++channel)
        std::fill(outputs[channel] + ramped, outputs[channel] + frames, 0.0f);
    rampOutLeft_ = 0;
    resetWanted_.store(true, std::memory_order_release);
}

bool ControllerAudioBlock::processAroundReset(const MidiEventBuffer* midi, MidiEventBuffer* midiOut,
                                              const float* const* inputs, float* const* outputs,
                                              uint32_t frames, uint32_t inputChannels,
                                              uint32_t outputChannels, const TransportRecord& transport,
                                              double start)
{
    const bool splits = inputChannels <= splitChannelLimit && outputChannels <= splitChannelLimit;
    if (!splits && rampOutLeft_ < frames)
        rampFrames_ = rampOutLeft_ = frames;
    const uint32_t before = std::min(frames, rampOutLeft_);
    // What comes during the fade-out plays after the reset, which would otherwise take it back. The values
    // that come meanwhile (the restored state's among them) wait for the reset too: the fade-out is the half
    // cosine over the sound as it was, not over the new state's sound breaking in.
    holdChunkMidi(midi, before, start);
    bool result =
        dsp_->process(&noMidi_, midiOut, inputs, outputs, before, inputChannels, outputChannels, &transport);
    fade(outputs, before, outputChannels, false);
    rampOut(outputs, 0, before, outputChannels);
    if (rampOutLeft_ == 0)
    {
        parameters_.flush(*dsp_);
        dsp_->reset(sampleRate());
        rampInLeft_ = rampFrames_;
    }
    if (before < frames)
    {
        const uint32_t after = frames - before;
        const float* inputsAfter[splitChannelLimit] = {};
        float* outputsAfter[splitChannelLimit] = {};
        for (uint32_t channel = 0; inputs && channel < inputChannels; ++channel)
            inputsAfter[channel] = inputs[channel] + before;
        for (uint32_t channel = 0; channel < outputChannels; ++channel)
            outputsAfter[channel] = outputs[channel] + before;
        afterReset_.clear();
        for (size_t i = 0; midi && i < midi->count() && midi->at(i).offset < frames; ++i)
            if (midi->at(i).offset >= before && afterReset_.count() < afterReset_.capacity())
            {
                MidiEvent event = midi->at(i);
                event.offset -= before;
                afterReset_.insertEvent(event);
            }
        waitingMidi_.release();
        injected_.drain(start, sampleRate(), waitingMidi_);
        const MidiEventBuffer& chunkMidi = waitingMidi_.chunkMidi(&afterReset_, after);
        applyMidiLinks(chunkMidi, after);
        TransportRecord later = transport;
        later.position = transport.positionAfter(before, sampleRate());
        result = dsp_->process(&chunkMidi, midiOut, inputs ? inputsAfter : nullptr, outputsAfter, after,
                               inputChannels, outputChannels, &later);
        rampIn(outputs, before, after, outputChannels);
        recordMidiSlots(chunkMidi, after);
        waitingMidi_.consume(after);
    }
    readStateFloats();
    recordTransport(transport);
    return result;
}

void ControllerAudioBlock::rampOut(float* const* outputs, uint32_t from, uint32_t count,
                                   uint32_t outputChannels)
{
    for (uint32_t k = from; k < from + count && rampOutLeft_ > 0; ++k, --rampOutLeft_)
    {
        const float gain = falling_gain(rampFrames_ - rampOutLeft_ + 1, rampFrames_);
        for (uint32_t channel = 0; channel < outputChannels; ++channel)
            outputs[channel][k] *= gain;
    }
}

void ControllerAudioBlock::rampIn(float* const* outputs, uint32_t from, uint32_t count,
                                  uint32_t outputChannels)
{
    for (uint32_t k = from; k < from + count && rampInLeft_ > 0; ++k, --rampInLeft_)
    {
        const float gain = falling_gain(rampInLeft_ - 1, rampFrames_);
        for (uint32_t channel = 0; channel < outputChannels; ++channel)
            outputs[channel][k] *= gain;
    }
}

// MIDI held while the DSP was parked can outlast a suspend and resume at another rate; its frames were
// counted at the old rate and would otherwise replay stretched or crowded (held at 192 kHz, replayed at
// 22.05 kHz: nearly nine times late).
void ControllerAudioBlock::retimeWaitingMidi()
{
    const float rate = sampleRate();
    if (rate == waitingRate_)
        return;
    waitingMidi_.retime(waitingRate_, rate);
    waitingRate_ = rate;
}

void ControllerAudioBlock::silence(float* const* outputs, uint32_t frames, uint32_t outputChannels)
{
    for (uint32_t channel = 0; channel < outputChannels; ++channel)
        std::fill(outputs[channel], outputs[channel] + frames, 0.0f);
}

void ControllerAudioBlock::processSilently(const MidiEventBuffer* midi, float* const* outputs,
                                           uint32_t frames, uint32_t outputChannels, double now)
{
    silence(outputs, frames, outputChannels);
    holdChunkMidi(midi, frames, now);
}

// Injected MIDI was published before the host handed over the chunk's events, so it is held first.
void ControllerAudioBlock::holdChunkMidi(const MidiEventBuffer* midi, uint32_t frames, double now)
{
    injected_.drain(now, sampleRate(), waitingMidi_, waitingMidi_.holdingOrigin());
    waitingMidi_.holdChunk(midi, frames);
}

void ControllerAudioBlock::applyMidiLinks(const MidiEventBuffer& midi, uint32_t frames)
{
    const MidiLinkTable* links = midiLinks();
    // Host parameters move through the parameter controller and reach the DSP with the flush that
    // follows; internal ones are cached and marked dirty for it.
    const MidiLinkTargets targets = parameters_.linkTargets();
    for (size_t i = 0; i < midi.count() && midi.at(i).offset < frames; ++i)
    {
        const MidiControl control = decodeMidiController(midi.at(i));
        if (control.controlId < 0)
            continue;
        const int32_t code =
            control.controlId + control.value * 256 + control.channel * 65536 + controllerCodeBase;
        sharedSlots_[slotLastController].store(static_cast<float>(code), std::memory_order_relaxed);
        if (links)
            links->apply(midi.at(i), targets);
    }
}

void ControllerAudioBlock::readStateFloats()
{
    for (uint32_t i = 0; i < stateFloatCount_; ++i)
        stateFloats_[i].store(dsp_->getSynthStateFloat(i), std::memory_order_relaxed);
}

// A chunk that parks the DSP fades out; the first chunk after a parked pass fades in.
void ControllerAudioBlock::fade(float* const* outputs, uint32_t frames, uint32_t outputChannels, bool fadeOut)
{
    const bool fadeIn = fadeInPending_.exchange(false, std::memory_order_acq_rel);
    if (!fadeOut && !fadeIn)
        return;
    const float n = static_cast<float>(frames);
    for (uint32_t channel = 0; channel < outputChannels; ++channel)
        for (uint32_t k = 0; k < frames; ++k)
        {
            float gain = 1.0f;
            if (fadeOut)
                gain *= static_cast<float>(frames - k) / n;
            if (fadeIn)
                gain *= static_cast<float>(k) / n;
            outputs[channel][k] *= gain;
        }
}

void ControllerAudioBlock::recordMidiSlots(const MidiEventBuffer& midi, uint32_t frames)
{
    size_t i = 0;
    for (; i < midi.count() && midi.at(i).offset < frames; ++i)
    {
        const MidiEvent& event = midi.at(i);
        const uint8_t type = event.status & 0xF0;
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
            const int32_t bend = (event.data2 & 0x7f) * 128 + (event.data1 & 0x7f) - 8192;
            const float scale = bend < 0 ? 1.0f / 8192.0f : 1.0f / 8191.0f;
            sharedSlots_[slotPitchBend].store(static_cast<float>(bend) * scale, std::memory_order_relaxed);
        }
    }
    // Only this thread writes the count.
    if (i > 0)
        midiChunks_.store(midiChunks_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void ControllerAudioBlock::recordTransport(const TransportRecord& transport)
{
    sharedSlots_[slotPlaying].store(transport.playing ? 1.0f : 0.0f, std::memory_order_relaxed);
    sharedSlots_[slotTempo].store(static_cast<float>(transport.tempo), std::memory_order_relaxed);
}

// The meters and the clipper work on the stereo pair; a mono output has only its left side.
void ControllerAudioBlock::meterAndClipOutput(float* const* outputs, uint32_t frames, uint32_t outputChannels)
{
    const auto count = static_cast<int>(frames);
    // An idle instrument's blocks are all +0: one read finds that, and such a block needs no scrubbing and
    // is silence to the meters. Any other block is only read unless it needs scrubbing.
    bool clear[2] = {false, false};
    for (uint32_t channel = 0; channel < outputChannels; ++channel)
    {
        const bool zeros = holds_only_positive_zeros(outputs[channel], count);
        if (channel < 2)
            clear[channel] = zeros;
        if (!zeros && needs_sample_cleaning(outputs[channel], count))
            scrub(outputs[channel], frames);
    }
    const uint32_t sides = std::min<uint32_t>(outputChannels, 2);
    bool silent[2] = {true, true};
    for (uint32_t side = 0; side < sides; ++side)
    {
        float level = 0.0f, peak = 0.0f, slowLevel = 0.0f, slowPeak = 0.0f;
        // Read once for both followers of the side.
        silent[side] = clear[side] || LevelFollower::isSilence(outputs[side], count);
        if (silent[side])
        {
            levelFollowers_[side].processSilence(count, level, peak);
            levelFollowers_[side + 2].processSilence(count, slowLevel, slowPeak);
        }
        else
        {
            levelFollowers_[side].process(outputs[side], count, level, peak);
            levelFollowers_[side + 2].process(outputs[side], count, slowLevel, slowPeak);
        }
        sharedSlots_[slotLevelLeft + side].store(level, std::memory_order_relaxed);
        sharedSlots_[slotSlowLevelLeft + side].store(slowLevel, std::memory_order_relaxed);
        std::atomic<float>& peakHold = sharedSlots_[slotPeakLeft + side];
        if (peak > peakHold.load(std::memory_order_relaxed))
            peakHold.store(peak, std::memory_order_relaxed);
    }
    quiet_ = silent[0] && silent[1];
    if (!softClipping_.load(std::memory_order_relaxed))
        return;
    for (uint32_t side = 0; side < sides; ++side)
        if (!silent[side] && reachesKnee(outputs[side], frames))
            for (uint32_t k = 0; k < frames; ++k)
                outputs[side][k] = softClip(outputs[side][k]);
}

void ControllerAudioBlock::recordLoad(uint32_t frames)
{
    const double load = (time_in_seconds() - lastProcessTime()) / frames * sampleRate();
    sharedSlots_[slotLoad].store(static_cast<float>(load), std::memory_order_relaxed);
}

int32_t ControllerAudioBlock::takeDsp()
{
    int32_t taken = dspInUse;
    keepTrying(
        [&]
        {
            for (int32_t from : {dspFree, dspParked})
            {
                int32_t expected = from;
                if (dspState_.compare_exchange_strong(expected, dspInUse, std::memory_order_acq_rel))
                {
                    taken = from;
                    return true;
                }
            }
            return false;
        });
    return taken;
}

bool ControllerAudioBlock::parkIdle(uint32_t request)
{
    int32_t expected = dspFree;
    if (!dspState_.compare_exchange_strong(expected, dspParked, std::memory_order_acq_rel))
        return false;
    dspRequest_.store(request, std::memory_order_release);
    return true;
}

bool ControllerAudioBlock::takeParked(uint32_t& request)
{
    int32_t expected = dspParked;
    if (!dspState_.compare_exchange_strong(expected, dspInUse, std::memory_order_acq_rel))
        return false;
    request = dspRequest_.load(std::memory_order_acquire);
    return true;
}

void ControllerAudioBlock::endParkedPass()
{
    fadeInPending_.store(true, std::memory_order_release);
    dspRequest_.store(0, std::memory_order_release);
    dspState_.store(dspFree, std::memory_order_release);
}

float ControllerAudioBlock::sharedSlot(int slot) const
{
    if (slot < 0 || slot >= sharedSlotCount)
        return 0.0f;
    return sharedSlots_[slot].load(std::memory_order_acquire);
}

void ControllerAudioBlock::setSharedSlot(int slot, float value)
{
    if (slot >= 0 && slot < sharedSlotCount)
        sharedSlots_[slot].exchange(value, std::memory_order_acq_rel);
}

float ControllerAudioBlock::stateFloat(uint32_t index) const
{
    return index < stateFloatCount_ ? stateFloats_[index].load(std::memory_order_relaxed) : 0.0f;
}

MidiLinkTable* ControllerAudioBlock::enableMidiLinks()
{
    MidiLinkTable* links = midiLinks();
    if (!links)
    {
        links = new MidiLinkTable();
        midiLinks_.store(links, std::memory_order_release);
    }
    return links;
}
