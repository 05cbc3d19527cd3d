// The voice stage of `zv_polyvkey`: per voice its gate, pitch and velocity for the block, with the gate gaps
// of new and stolen notes, the pitch-bend ramp and the unison copies read from the delay lines.
#include "modules/midi/polyvkey_state.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/shared_random.h"
#include "modular/graph/time_saver.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"

namespace
{
enum
{
    polyvkey_gate_out = 0,
    polyvkey_pitch_out = 1,
    polyvkey_velocity_out = 2,
};

constexpr int new_note_gap = 16;
constexpr int stolen_voice_gap = 400;
// The damper gap of velocity memory: 50 samples at 44100 Hz.
constexpr double damper_gap_seconds = 50.0 * 2.2675737e-05;
constexpr float random_pitch_start = 3.0517578e-11f;
constexpr float bend_centre = 8192.0f;
constexpr float bend_threshold = 1e-6f;

// Unison times read zero as off and never beyond their range.
template <class Parameter> float time_setting(const Parameter& parameter)
{
    return std::fmin(std::fmax(parameter.value(), 0.0f), parameter.upperBound);
}
} // namespace

// The port-buffer table is made once the graph is connected: the buffers are looked up again only when the
// record has been given another.
void ZvPolyvkey::refreshOutputs()
{
    if (outputsResolved && record->buffer_table_version == resolvedTableVersion)
        return;
    outputsResolved = true;
    resolvedTableVersion = record->buffer_table_version;
    float* connected[max_voices * 3];
    module_connected_output_buffers(record, keyboard_out_gate, 3 * maxVoices, connected);
    for (int voice = 0; voice < maxVoices; ++voice)
    {
        for (int k = 0; k < 3; ++k)
        {
            float* buffer = connected[3 * voice + k];
            if (buffer == nullptr)
                buffer = privateOutputs.get() + static_cast<size_t>(3 * voice + k) * max_frames;
            if (buffer != outputs[voice][k])
                voices[voice].idle = false;
            outputs[voice][k] = buffer;
        }
    }
}

// Unison copies rest too, rather than holding whatever their source played last.
void ZvPolyvkey::writeRest(int n)
{
    for (int voice = 0; voice < maxVoices; ++voice)
    {
        for (float* buffer : outputs[voice])
            std::fill(buffer, buffer + n, 0.0f);
        voices[voice].idle = false;
    }
}

void ZvPolyvkey::runVoiceStage(int n, int bendValue)
{
    const float offset = masterOffset();
    if (offset != cachedOffset)
        retune(offset);
    if (parameters.unisonDelay.value() != cachedUnisonDelay)
    {
        cachedUnisonDelay = parameters.unisonDelay.value();
        recomputeTaps();
    }
    for (int voice = 0; voice < slotCount; ++voice)
    {
        if (voices[voice].hasEvents)
            playVoiceWithEvents(voice, n);
        else
            holdVoice(voice, n);
    }
    applyBend(bendValue, n);
    if (cachedUnisonMode == 1 || cachedUnisonMode == 2)
        playUnison(n);
    writePosition = (writePosition + n) & ring_mask;
    for (int& tap : taps)
        tap = (tap + n) & ring_mask;
}

void ZvPolyvkey::playVoiceWithEvents(int index, int n)
{
    PolyvkeyVoice& voice = voices[index];
    float* const* out = outputs[index];
    int next = 0;
    for (int i = 0; i < n; ++i)
    {
        for (; next < entryCount && entries[next].frame <= i; ++next)
        {
            if (entries[next].voice != index)
                continue;
            if (entries[next].velocity == 0)
            {
                voice.gate = 0.0f;
                voice.gap = 0;
            }
            else
                startNote(index, entries[next]);
        }
        if (voice.gap > 0)
        {
            out[polyvkey_gate_out][i] = 0.0f;
            --voice.gap;
        }
        else
        {
            out[polyvkey_gate_out][i] = voice.gate;
            if (voice.gate > 0.0f && voice.gate != voice.previousGate)
                wakeVoice(index, i);
            voice.previousGate = voice.gate;
        }
        out[polyvkey_pitch_out][i] = voice.pitch;
        out[polyvkey_velocity_out][i] = voice.velocity;
    }
    voice.idle = false;
}

// The gate waits a moment so that envelopes see it rise after pitch and velocity have moved; a voice taken
// from a sounding note waits longer, letting its old note fade first. Gate-only notes open a silent voice at
// once; their pitch output follows the note from its frame like any other.
void ZvPolyvkey::startNote(int index, const VoiceEntry& entry)
{
    PolyvkeyVoice& voice = voices[index];
    float offset = 0.0f;
    if (options.gateOnlyNotes)
    {
        wakeVoice(index, entry.frame);
        voice.gap = voice.gate == 0.0f ? 0 : new_note_gap;
    }
    else if (voice.gate == 0.0f || int_setting(parameters.monoPoly) == 0)
    {
        wakeVoice(index, entry.frame);
        voice.gap = new_note_gap;
    }
    else
    {
        voice.gap = stolen_voice_gap;
        if (options.velocityMemory && keys.holdFlag())
        {
            voice.gap = static_cast<int>(std::min(sampleRate * damper_gap_seconds, 1e6));
            offset = static_cast<float>(shared_random_next()) * random_pitch_start;
        }
    }
    voice.pitch = notePitch(entry.key, offset);
    const double velocity = static_cast<double>(static_cast<float>(entry.velocity) * 0.0078125f);
    voice.velocity =
        static_cast<float>(std::pow(velocity, static_cast<double>(float_setting(parameters.velocityCurve))));
    voice.gate = 1.0f;
}

void ZvPolyvkey::holdVoice(int index, int n)
{
    PolyvkeyVoice& voice = voices[index];
    int start = voice.idle ? std::min(voice.idleStart, n) : 0;
    if (voice.gap == 0)
    {
        voice.idle = true;
        voice.idleStart = n;
    }
    else
    {
        voice.idle = false;
        const int gapFrames = std::min(voice.gap, n - start);
        writeVoice(index, start, start + gapFrames, 0.0f);
        voice.gap -= gapFrames;
        start += gapFrames;
    }
    if (start >= n)
        return;
    if (voice.gate > 0.0f && voice.gate != voice.previousGate)
        wakeVoice(index, start);
    writeVoice(index, start, n, voice.gate);
    voice.previousGate = voice.gate;
}

void ZvPolyvkey::writeVoice(int index, int from, int to, float gate)
{
    float* const* out = outputs[index];
    std::fill(out[polyvkey_gate_out] + from, out[polyvkey_gate_out] + to, gate);
    std::fill(out[polyvkey_pitch_out] + from, out[polyvkey_pitch_out] + to, voices[index].pitch);
    std::fill(out[polyvkey_velocity_out] + from, out[polyvkey_velocity_out] + to, voices[index].velocity);
}

// A new wheel position glides over 800 samples; one that arrives during a glide waits for its end.
void ZvPolyvkey::applyBend(int bendValue, int n)
{
    const float value = static_cast<float>(bendValue);
    if (value == bend_centre && bend.current == 0.0f && bend.target == 0.0f)
        return;
    const float wanted = (value - bend_centre) / bend_centre * bend.range;
    if (bend.countdown < 1 && wanted != bend.target && std::fabs(bend.target - wanted) > bend_threshold)
    {
        bend.target = wanted;
        if (wanted != bend.current)
        {
            bend.countdown = bend_ramp_length;
            bend.step = (wanted - bend.current) / static_cast<float>(bend_ramp_length);
        }
    }
    float offsets[max_frames];
    for (int i = 0; i < n; ++i)
    {
        offsets[i] = bend.current;
        if (bend.countdown == 1)
        {
            bend.current = bend.target;
            bend.countdown = 0;
        }
        else if (bend.countdown > 1)
        {
            --bend.countdown;
            bend.current += bend.step;
        }
    }
    for (int voice = 0; voice < slotCount; ++voice)
    {
        float* pitch = outputs[voice][polyvkey_pitch_out];
        for (int i = 0; i < n; ++i)
            pitch[i] += offsets[i];
        voices[voice].idle = false;
    }
}

// Copies play their source voice delayed by one, two or three delay steps and detuned by +1, -1 and +2
// detune steps.
void ZvPolyvkey::playUnison(int n)
{
    const int sources = std::min(slotCount, ringLength / ring_region);
    ringsClean = false;
    for (int source = 0; source < sources; ++source)
    {
        const size_t region = static_cast<size_t>(source) * ring_region;
        for (int k = 0; k < 3; ++k)
        {
            float* ring = rings[k].get() + region;
            const float* out = outputs[source][k];
            for (int i = 0; i < n; ++i)
                ring[(writePosition + i) & ring_mask] = out[i];
        }
    }
    const float detune = time_setting(parameters.unisonDetune);
    for (int source = 0; source < sources; ++source)
    {
        copyUnisonVoice(sources + source, source, taps[0], detune, n);
        if (cachedUnisonMode == 2)
        {
            copyUnisonVoice(2 * sources + source, source, taps[1], -detune, n);
            copyUnisonVoice(3 * sources + source, source, taps[2], 2.0f * detune, n);
        }
    }
}

void ZvPolyvkey::copyUnisonVoice(int target, int source, int tap, float detune, int n)
{
    if (target >= maxVoices)
        return;
    const size_t region = static_cast<size_t>(source) * ring_region;
    const float* gate = rings[polyvkey_gate_out].get() + region;
    const float* pitch = rings[polyvkey_pitch_out].get() + region;
    const float* velocity = rings[polyvkey_velocity_out].get() + region;
    float* const* out = outputs[target];
    for (int i = 0; i < n; ++i)
    {
        const int at = (tap + i) & ring_mask;
        out[polyvkey_gate_out][i] = gate[at];
        out[polyvkey_pitch_out][i] = pitch[at] + detune;
        out[polyvkey_velocity_out][i] = velocity[at];
    }
    const t_time_saver* group = poly_time_saver_group(timeSaver, source);
    if (group != nullptr && group->awake)
        wakeVoice(target, 0);
}

// The delay step is kept within a third of a ring, so the third tap never overtakes the writer.
void ZvPolyvkey::recomputeTaps()
{
    const double seconds = static_cast<double>(time_setting(parameters.unisonDelay));
    const int period = static_cast<int>(std::min(seconds * sampleRate, static_cast<double>(ring_region / 3)));
    for (int k = 0; k < 3; ++k)
        taps[k] = (writePosition - (k + 1) * period) & ring_mask;
}

void ZvPolyvkey::clearRings()
{
    if (ringsClean)
        return;
    for (auto& ring : rings)
        std::fill(ring.get(), ring.get() + ringLength, 0.0f);
    ringsClean = true;
}

void ZvPolyvkey::zeroGates(int from, int to, int frames)
{
    for (int voice = from; voice < to; ++voice)
        std::fill(outputs[voice][polyvkey_gate_out], outputs[voice][polyvkey_gate_out] + frames, 0.0f);
}

void ZvPolyvkey::wakeVoice(int voice, int frame)
{
    poly_time_saver_wake_voice(timeSaver, voice, frame);
}
