#include "modular/dsp/note_order.h"

#include "modular/midi/midi_event.h"

namespace
{
constexpr int highest_low_key = 23;

bool is_note(const MidiEvent& event)
{
    const int type = event.status & 0xF0;
    return type == 0x80 || type == 0x90;
}

bool is_low_note(const MidiEvent& event)
{
    return is_note(event) && event.data1 <= highest_low_key;
}

bool is_high_note(const MidiEvent& event)
{
    return is_note(event) && event.data1 > highest_low_key;
}
} // namespace

void reorderLowNotesFirst(MidiEventBuffer& events)
{
    const size_t count = events.count();
    size_t first = 0;
    while (first < count)
    {
        const uint32_t offset = events.at(first).offset;
        size_t end = first;
        while (end < count && events.at(end).offset == offset)
            ++end;
        // The search for the first high note stays inside this offset, so that a later offset's low notes
        // are never moved behind or between its own high notes.
        size_t insert = first;
        while (insert < end && !is_high_note(events.at(insert)))
            ++insert;
        for (size_t i = insert + 1; i < end; ++i)
            if (is_low_note(events.at(i)))
                events.moveEvent(i, insert++);
        first = end;
    }
}
