// The MIDI a host sends a plug-in before a block: a preallocated list of VST MIDI events, laid out as the
// plug-in's `VstEvents`, refilled from the host's own MIDI messages without allocating.
#pragma once

#include "vst2/vst2_abi.h"

#include <algorithm>
#include <array>
#include <memory>

// One MIDI message at a frame: relative to a block when sent, to the start of a render when rendered.
struct HostMidiMessage
{
    int32_t frame;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

// One MIDI event as a plug-in reads it: the first `length` (at most three) of `bytes`, the rest zero.
inline VstMidiEvent host_midi_event(int32_t deltaFrames, const uint8_t* bytes, int length, int32_t flags = 0,
                                    char noteOffVelocity = 0)
{
    VstMidiEvent event{};
    event.type = kVstMidiType;
    event.byteSize = sizeof(VstMidiEvent);
    event.deltaFrames = deltaFrames;
    event.flags = flags;
    for (int b = 0; b < 3 && b < length; ++b)
        event.midiData[b] = static_cast<char>(bytes[b]);
    event.noteOffVelocity = noteOffVelocity;
    return event;
}

template <int32_t Capacity> class HostEventListOf
{
public:
    static constexpr int32_t capacity = Capacity;

    HostEventListOf()
        : list_(std::make_unique<VstEventList<capacity>>()),
          midi_(std::make_unique<std::array<VstMidiEvent, capacity>>())
    {
        for (int32_t i = 0; i < capacity; ++i)
            list_->events[i] = reinterpret_cast<VstEvent*>(&midiEvent(i));
    }

    // Refills the list with up to `capacity` of the `count` messages, each event's delta frames being its
    // frame minus `frameOrigin`; returns how many it took.
    int32_t fill(const HostMidiMessage* messages, int32_t count, int32_t frameOrigin)
    {
        const int32_t taken = std::clamp(count, 0, capacity);
        for (int32_t i = 0; i < taken; ++i)
        {
            const HostMidiMessage& message = messages[i];
            const uint8_t bytes[3] = {message.status, message.data1, message.data2};
            midiEvent(i) = host_midi_event(message.frame - frameOrigin, bytes, 3);
        }
        setCount(taken);
        return taken;
    }

    // For hosts that fill the events themselves (`host_midi_event`): event `index` (below `capacity`), then
    // how many are in use.
    VstMidiEvent& midiEvent(int32_t index) { return (*midi_)[static_cast<size_t>(index)]; }
    void setCount(int32_t count) { list_->numEvents = std::clamp(count, 0, capacity); }

    VstEvents* events() { return list_->as_vst_events(); }

private:
    std::unique_ptr<VstEventList<capacity>> list_;
    std::unique_ptr<std::array<VstMidiEvent, capacity>> midi_;
};

using HostEventList = HostEventListOf<1024>;
