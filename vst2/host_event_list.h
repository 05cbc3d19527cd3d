// The MIDI a host sends a plug-in before a block: a preallocated list of VST MIDI events, laid out as the
// plug-in's `VstEvents`, refilled from the host's own MIDI messages without allocating.
#pragma once

#include "vst2/vst2_abi.h"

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

class HostEventList
{
public:
    static constexpr int32_t capacity = 1024;

    HostEventList();

    // Refills the list with up to `capacity` of the `count` messages, each event's delta frames being its
    // frame minus `frameOrigin`; returns how many it took.
    int32_t fill(const HostMidiMessage* messages, int32_t count, int32_t frameOrigin);
    VstEvents* events() { return list_->as_vst_events(); }

private:
    std::unique_ptr<VstEventList<capacity>> list_;
    std::unique_ptr<std::array<VstMidiEvent, capacity>> midi_;
};
