/*
 * Mixes and watches the signals of a six-string voice: a string mixer that can skip sleeping
 * strings, a stereo mixer with a side chain, a modulation scaler ruled by a keyswitch, and a slow
 * level follower. The string mixer shares its t_poly_time_saver with the engine: it puts quiet
 * strings to sleep by lowering the group's active count, and raises it again through
 * wake_group_chain. The modulation scaler follows its keys with track_keyswitch_notes, and both
 * its parameter and its MIDI input set the one amount applied to all six signals.
 */
#include "modules/string_machine/dalvo_voice_modules.h"

#include <cmath>

#include "modular/dsp/numbers.h"
#include "modular/graph/time_saver.h"
#include "modular/midi/midi_event.h"
#include "modular/records/module.h"
#include "params/display_kind.h"

namespace
{
// Ramps last a millisecond.
int ramp_length(uint32_t rate)
{
    // 48000 Hz gives 48 frames and 44100 Hz gives 44. Rates below 1000 would give 0, so the length
    // is held at 1 or more.
    const int length = static_cast<int>(rate / 1000u);
    return length > 0 ? length : 1;
}

constexpr int strings = 6;

// Counts a woken entry into its block and climbs to the group above while that one was asleep.
void wake_group_chain(t_poly_time_saver* group)
{
    while (group != nullptr)
    {
        if (group->active_count < group->group_count)
            ++group->active_count;
        t_time_saver* owner = group->link;
        if (owner == nullptr)
            return;
        owner->countdown = owner->delay;
        // An entry already awake has been counted in its own group, so climbing further would
        // count it twice. Its countdown has still been restarted above, which keeps it awake.
        if (owner->awake)
            return;
        owner->awake = true;
        group = owner->owner;
    }
}
} // namespace

void DalvoStringMixer::init(std::istream&)
{
    const int length = ramp_length(sampleRate);
    static const char* const names[strings] = {"String1Volume", "String2Volume", "String3Volume",
                                               "String4Volume", "String5Volume", "String6Volume"};
    for (int j = 0; j < strings; ++j)
    {
        volumes[j].init(FirstVolume + j, 0.0f, 4.0f, 1.0f, length, names[j], DisplayKind::GainDecibelsOrOff);
        registerParameter(&volumes[j], 0);
    }
    outputVolume.init(OutputVolume, "OutputVolume", -20.0f, 20.0f, 0.0f, length);
    registerParameter(&outputVolume, 0);
}

bool DalvoStringMixer::setCapability(int code, va_list* arguments)
{
    if (code != poly_cpu_time_saver)
        return false;
    timeSaver = va_arg(*arguments, t_poly_time_saver*);
    return true;
}

void DalvoStringMixer::reset()
{
    for (auto& volume : volumes)
        volume.snapToTarget();
    outputVolume.gain.snapToTarget();
}

void DalvoStringMixer::process(int frames)
{
    if (getOutputBuffer(Mix) == nullptr)
        return;
    // The watched mix pairs entry j with string j, so it needs a group of exactly six; without one
    // all strings are mixed.
    if (timeSaver == nullptr || timeSaver->group_count != strings)
        mixPlain(frames);
    else
        mixWatched(frames);
}

void DalvoStringMixer::mixPlain(int frames)
{
    float* out = getOutputBuffer(Mix);
    const float* in[strings];
    for (int j = 0; j < strings; ++j)
        in[j] = getInputBuffer(FirstString + j);
    for (int i = 0; i < frames; ++i)
    {
        float sum = 0.0f;
        for (int j = 0; j < strings; ++j)
        {
            // The gain is read before the ramp moves, and the ramp moves even without an input, so
            // that a string connected later finds its volume up to date.
            const float g = volumes[j].holder.current;
            volumes[j].tick();
            if (in[j] != nullptr)
                sum += g * in[j][i];
        }
        const float gain = outputVolume.gain.current;
        outputVolume.gain.tick();
        out[i] = sum * gain;
    }
}

void DalvoStringMixer::mixWatched(int frames)
{
    float* out = getOutputBuffer(Mix);
    for (int i = 0; i < frames; ++i)
        out[i] = 0.0f;
    // With the whole group asleep the output stays silent, and the gains jump to their targets
    // because no ramp runs to carry them there. A single sleeping string is treated the same way
    // below.
    if (timeSaver->active_count == 0)
    {
        reset();
        return;
    }
    for (int j = 0; j < strings; ++j)
    {
        t_time_saver& entry = timeSaver->groups[j];
        if (!entry.awake)
        {
            volumes[j].snapToTarget();
            continue;
        }
        const float* in = getInputBuffer(FirstString + j);
        if (in == nullptr)
            continue;
        for (int i = 0; i < frames; ++i)
        {
            out[i] += volumes[j].holder.current * in[i];
            volumes[j].tick();
        }
        // An entry that stands for a group of its own may not fall asleep while a member of that
        // group is active.
        if (entry.link != nullptr && entry.link->active_count != 0)
            continue;
        bool fellAsleep = false;
        for (int i = 0; i < frames; ++i)
        {
            // A smoothed level, not the single sample, is held against the threshold, so a zero
            // crossing does not count as silence. Each quiet frame takes one from the countdown:
            // with a delay of 100 and blocks of 64, a string falls asleep on frame 37 of the
            // second quiet block.
            entry.level = 0.05f * in[i] + 0.95f * entry.level;
            if (std::fabs(entry.level) < entry.threshold)
            {
                if (entry.countdown > 0)
                    --entry.countdown;
                else if (entry.awake)
                {
                    entry.awake = false;
                    if (entry.owner != nullptr && entry.owner->active_count > 0)
                        --entry.owner->active_count;
                    fellAsleep = true;
                }
                continue;
            }
            // The level rose again in the block in which the string fell asleep, so the active
            // count lowered above has to be raised again, along with any sleeping groups above.
            if (fellAsleep)
            {
                entry.awake = true;
                wake_group_chain(entry.owner);
            }
            // One frame at or above the threshold restarts the full delay and ends the check, so a
            // sounding string costs little; the remaining frames do not enter the level.
            entry.countdown = entry.delay;
            break;
        }
    }
    for (int i = 0; i < frames; ++i)
    {
        out[i] *= outputVolume.gain.current;
        outputVolume.gain.tick();
    }
}

void DalvoStereoSideChainMixer::init(std::istream& arguments)
{
    float maximum = 1.0f;
    // With no argument left in the stream, maximum keeps its 1.0.
    arguments >> maximum;
    if (!std::isfinite(maximum))
        maximum = 1.0f;
    sideChainGain.init(SideChainGain, 0.0f, maximum, 0.0f, ramp_length(sampleRate), "SideChainGain",
                       DisplayKind::GainDecibelsOrOff);
    registerParameter(&sideChainGain, 0);
}

void DalvoStereoSideChainMixer::process(int frames)
{
    const float* in1 = getInputBuffer(InLeft);
    const float* in2 = getInputBuffer(InRight);
    const float* in3 = getInputBuffer(SideChainLeft);
    const float* in4 = getInputBuffer(SideChainRight);
    float* out1 = getOutputBuffer(OutLeft);
    float* out2 = getOutputBuffer(OutRight);
    // All six buffers are required; if one is absent, neither output is written.
    if (in1 == nullptr || in2 == nullptr || in3 == nullptr || in4 == nullptr || out1 == nullptr ||
        out2 == nullptr)
        return;
    for (int i = 0; i < frames; ++i)
    {
        const float c = sideChainGain.holder.current;
        sideChainGain.tick();
        out1[i] = in1[i] + c * in3[i];
        out2[i] = in2[i] + c * in4[i];
    }
}

// Returns the one key whose state changed, 24 when a controller cleared several, or -1 when
// nothing changed. The table holds velocities, so a note-on with velocity 0 releases the key, and
// a repeat at the same velocity is no change.
int track_keyswitch_notes(uint8_t table[24], const MidiEvent& event)
{
    if (event.kind() != 0 || event.channel() != 7)
        return -1;
    const int type = event.status & 0xF0;
    if (type == 0x90 || type == 0x80)
    {
        const uint8_t state = type == 0x90 ? event.data2 : 0;
        const int note = event.data1;
        if (note > 23 || table[note] == state)
            return -1;
        table[note] = state;
        return note;
    }
    // Controllers 120 and 123 are MIDI's all sound off and all notes off; both release every held
    // key.
    if (type == 0xB0 && (event.data1 == 120 || event.data1 == 123))
    {
        int cleared = 0;
        int last = -1;
        for (int note = 0; note < 24; ++note)
            if (table[note] != 0)
            {
                table[note] = 0;
                ++cleared;
                last = note;
            }
        if (cleared == 0)
            return -1;
        return cleared == 1 ? last : 24;
    }
    return -1;
}

void DalvoPMToneModulationAmount::init(std::istream&)
{
    amount = 0.0f;
    modulationAmount.init(ModulationAmount, -1.0f, 1.0f, 0.0f, "modulation_amount", DisplayKind::Percent);
    registerParameter(&modulationAmount, 0);
    markInputUsed(Midi);
}

void DalvoPMToneModulationAmount::parameterChanged(int id, int)
{
    // While key 23 is held its fixed amount stays in force; the new parameter value is read when
    // the key is released.
    if (id == ModulationAmount && keyswitches[23] == 0)
        amount = 2.0f * modulationAmount.value();
}

void DalvoPMToneModulationAmount::process(int frames)
{
    MidiEventBuffer* midi = getInputMidi(Midi);
    const float* in[6];
    for (int k = 0; k < 6; ++k)
        in[k] = getInputBuffer(FirstSignal + k);
    float* out[6];
    for (int k = 0; k < 6; ++k)
    {
        out[k] = getOutputBuffer(FirstModulation + k);
        if (out[k] == nullptr)
            return;
    }
    size_t next = 0;
    const size_t events = midi != nullptr ? midi->count() : 0;
    for (int j = 0; j < frames; ++j)
    {
        // Events take effect on their own frame, which needs the buffer ordered by offset: an
        // early event behind a late one would wait for it.
        while (next < events && midi->at(next).offset <= static_cast<uint32_t>(j))
        {
            if (track_keyswitch_notes(keyswitches, midi->at(next)) == 23)
                amount = keyswitches[23] != 0 ? 0.6f : 2.0f * modulationAmount.value();
            ++next;
        }
        // Inputs are centred on 0.5, so a range of 0 to 1 becomes -0.5 to 0.5, and the doubled
        // parameter restores full scale: input 0.75 at a parameter of 0.4 gives 0.25 * 0.8 = 0.2.
        for (int k = 0; k < 6; ++k)
            out[k][j] = in[k] != nullptr ? (in[k][j] - 0.5f) * amount : 0.0f;
    }
}

void DalvoSlowRms::init(std::istream&)
{
    k = 0.31415927f / static_cast<float>(sampleRate > 0 ? sampleRate : 44100u);
    // Negative, so that subtracting envelope * k1 in process adds envelope * (1 - k). The result
    // is a running mean of the absolute signal, with a time constant of about 3.2 seconds at any
    // rate.
    k1 = k - 1.0f;
}

void DalvoSlowRms::reset()
{
    envelope = 0.0f;
    peak = 0.0f;
}

void DalvoSlowRms::process(int frames)
{
    const float* in = getInputBuffer(Signal);
    if (in == nullptr)
        return;
    for (int i = 0; i < frames; ++i)
    {
        // Flushed near zero so that a silent input leaves no denormal behind.
        envelope = std::fabs(in[i]) * k - envelope * k1 + dsp::anti_denormal;
        // Holds the highest envelope since the last reset; it does not decay.
        if (envelope > peak)
            peak = envelope;
    }
}
