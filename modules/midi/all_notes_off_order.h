// Where every keyboard takes its channel's all-notes-offs (controller 123) among the block's notes: each ends
// the notes that came before it, in its own block too, and none that came after. A keyboard takes them in
// turn: it reads the channel's notes up to notesBefore(), ends every key at that point, goes on to the next
// one, and then reads the rest. Each is taken once per synth block, in the stretch of frames (a sub-block,
// or one frame) that holds it, or in the first one for a controller from before it. A run of them with no
// note between is one entry, taken at its first one's frame: the later ones end nothing more.
#pragma once

#include <algorithm>
#include <cstdint>

#include "modular/midi/midi_router.h"

class AllNotesOffOrder
{
public:
    // The router holds a new synth block's events.
    void newBlock() { next_ = 0; }

    // The channel's next all-notes-off not taken yet in this synth block, when it falls before the end of
    // the `frames` frames from `start` (on the synth block's frame count); none otherwise.
    const MidiAllNotesOffEntry* takeIn(const MidiChannelState& state, uint32_t start, int frames)
    {
        const uint32_t end = start + static_cast<uint32_t>(std::max(frames, 0));
        const int count = std::clamp(state.all_notes_off_count, 0, midi_state_all_notes_off_capacity);
        if (next_ >= count)
            return nullptr;
        const MidiAllNotesOffEntry& next = state.all_notes_off_list[next_];
        if (static_cast<int32_t>(end - next.offset) <= 0)
            return nullptr;
        ++next_;
        return &next;
    }

    // How many notes at the head of the channel's list (of `noteCount` readable ones) came before it.
    static int notesBefore(const MidiAllNotesOffEntry& notesOff, int noteCount)
    {
        return std::clamp(notesOff.notes_before, 0, std::max(noteCount, 0));
    }

    // The frame it ends them at, not before `start`.
    static uint32_t frameFrom(const MidiAllNotesOffEntry& notesOff, uint32_t start)
    {
        return static_cast<int32_t>(notesOff.offset - start) > 0 ? notesOff.offset : start;
    }

private:
    int next_ = 0;
};
