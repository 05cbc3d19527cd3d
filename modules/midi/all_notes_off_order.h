// Where every keyboard takes its channel's all-notes-off (controller 123) among the block's notes: it ends
// the notes that came before it, in its own block too, and none that came after. A keyboard reads the
// channel's notes up to notesBefore(), ends every key at that point, then reads the rest. It is taken once
// per synth block, in the stretch of frames (a sub-block, or one frame) that holds it, or in the first one
// for a controller from before it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "modular/midi/midi_router.h"

class AllNotesOffOrder
{
public:
    // The router holds a new synth block's events.
    void newBlock() { taken_ = false; }

    // True once per synth block: when the channel's all-notes-off falls before the end of the `frames`
    // frames from `start` (on the synth block's frame count).
    bool takeIn(const MidiChannelState& state, uint32_t start, int frames)
    {
        const uint32_t end = start + static_cast<uint32_t>(std::max(frames, 0));
        if (state.all_notes_off == 0 || taken_ || static_cast<int32_t>(end - state.all_notes_off_offset) <= 0)
            return false;
        taken_ = true;
        return true;
    }

    // How many notes at the head of the channel's list (of `noteCount` readable ones) came before it.
    static int notesBefore(const MidiChannelState& state, int noteCount)
    {
        return std::clamp(state.all_notes_off_note, 0, std::max(noteCount, 0));
    }

    // The frame it ends them at, not before `start`.
    static uint32_t frameFrom(const MidiChannelState& state, uint32_t start)
    {
        return static_cast<int32_t>(state.all_notes_off_offset - start) > 0 ? state.all_notes_off_offset : start;
    }

private:
    bool taken_ = false;
};
