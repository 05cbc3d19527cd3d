/*
 * Keeps a fixed pool of MIDI events whose addresses go into the pointer list once, so a refill
 * only overwrites the events and the count.
 */
#include "vst2/host_event_list.h"

#include <algorithm>

HostEventList::HostEventList()
    : list_(std::make_unique<VstEventList<capacity>>()),
      midi_(std::make_unique<std::array<VstMidiEvent, capacity>>())
{
    for (int32_t i = 0; i < capacity; ++i)
        list_->events[i] = reinterpret_cast<VstEvent*>(&(*midi_)[static_cast<size_t>(i)]);
}

int32_t HostEventList::fill(const HostMidiMessage* messages, int32_t count, int32_t frameOrigin)
{
    // A negative count becomes 0 and messages past `capacity` are dropped: of 1500, the first 1024
    // are taken.
    int32_t taken = std::clamp(count, 0, capacity);
    for (int32_t i = 0; i < taken; ++i)
    {
        const HostMidiMessage& message = messages[i];
        VstMidiEvent event{};
        event.type = kVstMidiType;
        event.byteSize = sizeof(VstMidiEvent);
        // With an origin of 512, a message at frame 700 gets delta 188.
        event.deltaFrames = message.frame - frameOrigin;
        event.midiData[0] = static_cast<char>(message.status);
        event.midiData[1] = static_cast<char>(message.data1);
        event.midiData[2] = static_cast<char>(message.data2);
        (*midi_)[static_cast<size_t>(i)] = event;
    }
    list_->numEvents = taken;
    return taken;
}
