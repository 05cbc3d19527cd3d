/*
 * Turns pitch bend, modulation wheel and channel pressure messages into three control signals that
 * step at the exact frame of each event. Each output holds its value between events, and fillMark
 * records how many frames of its buffer already hold that value, so unchanged outputs are not
 * rewritten.
 */
#include "modules/modal/brastle_midi_modulation_source.h"

#include <algorithm>

#include "modular/midi/midi_event.h"

void BrastleMidiModulationSource::init(std::istream&)
{
    lastBend = 0;
    lastWheel = 0;
    lastPressure = 0;
    std::fill(value, value + 3, 0.0f);
    std::fill(fillMark, fillMark + 3, 0);
    markInputUsed(MidiIn);
}

// The synth zeroes every pooled buffer before a reset, so no output can be trusted to hold its value any
// more: the next block writes all three again.
void BrastleMidiModulationSource::reset()
{
    StandardModule::reset();
    std::fill(fillMark, fillMark + 3, 0);
}

void BrastleMidiModulationSource::process(int frames)
{
    float* out[3] = {getOutputBuffer(BendOut), getOutputBuffer(WheelOut), getOutputBuffer(PressureOut)};
    const MidiEventBuffer* events = getInputMidi(MidiIn);
    int32_t position[3] = {0, 0, 0};
    bool changed[3] = {false, false, false};
    const uint32_t n = frames > 0 ? static_cast<uint32_t>(frames) : 0;
    // Writes output k's current value up to (not including) frame `to`, and moves its position there.
    auto fillTo = [&](int k, int32_t to)
    {
        if (out[k] != nullptr && to > position[k])
            std::fill(out[k] + position[k], out[k] + to, value[k]);
        position[k] = to;
        changed[k] = true;
    };
    for (size_t e = 0; events != nullptr && e < events->count(); ++e)
    {
        const MidiEvent& event = events->at(e);
        // Stopping here relies on events being ordered by offset.
        if (event.offset >= n)
            break;
        const int32_t frame = static_cast<int32_t>(event.offset);
        // The mask drops the channel, so messages from all channels drive the same outputs.
        switch (event.status & 0xF0)
        {
        case 0xE0:
        {
            const int32_t b = event.data2 * 128 + event.data1 - 8192;
            if (b == lastBend)
                break;
            fillTo(0, frame);
            lastBend = b;
            // The range is lopsided: -8192 / 8192 gives -1, and 8191 needs the factor 1 / 8191 to
            // reach 1.
            value[0] = b < 0 ? static_cast<float>(b) / 8192.0f : static_cast<float>(b) * 1.2208521e-4f;
            break;
        }
        case 0xB0:
            if (event.data1 != 1 || event.data2 == lastWheel)
                break;
            fillTo(1, frame);
            lastWheel = event.data2;
            value[1] = static_cast<float>(lastWheel) * 0.007874016f;
            break;
        case 0xD0:
            if (event.data1 == lastPressure)
                break;
            fillTo(2, frame);
            lastPressure = event.data1;
            value[2] = static_cast<float>(lastPressure) * 0.007874016f;
            break;
        default:
            break;
        }
    }
    for (int k = 0; k < 3; ++k)
    {
        if (!changed[k] && fillMark[k] >= frames)
            continue;
        if (out[k] != nullptr && frames > position[k])
            std::fill(out[k] + position[k], out[k] + frames, value[k]);
        // A change at frame 10 of 64 leaves two values in the buffer, so the mark is 0 and the
        // next block refills it. That block sets the mark to 64, and later ones are skipped until
        // something changes.
        fillMark[k] = position[k] == 0 ? frames : 0;
    }
}
