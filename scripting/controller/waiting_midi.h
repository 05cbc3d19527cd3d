// MIDI that waits for the DSP, on one timeline in frames from the current chunk's start: the events of the
// chunks the DSP missed (it was parked, or held by another thread), script-injected events due later, and
// what a chunk could not hand the DSP at once. The held events of a missed span play from the first chunk
// the DSP takes again, with the spacing they came with; events keep the order they were published in, so a
// newer event never plays before a held one: the held events later than it are drawn forward to it. Events
// scheduled for a later time keep their time. All room is made at construction; nothing here allocates,
// and an event beyond the room is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modular/midi/midi_event.h"

class WaitingMidi
{
public:
    // Twice the injected ring: a full ring drained at once while as many events wait for their time.
    static constexpr size_t capacity = 131072;
    // The most events one chunk hands the DSP, which its own event lists hold without growing; the rest
    // play from the start of the next chunk, ahead of anything newer.
    static constexpr size_t releaseLimit = MidiEventBuffer::inline_capacity;

    WaitingMidi() : events_(capacity) {}
    WaitingMidi(const WaitingMidi&) = delete;
    WaitingMidi& operator=(const WaitingMidi&) = delete;

    size_t count() const { return events_.count(); }
    const MidiEvent& at(size_t index) const { return events_.at(index); }

    // Where the chunk the DSP misses now starts on the held timeline, for what is drained into it before
    // its own events; holding starts with the first such chunk.
    uint32_t holdingOrigin();
    // A chunk the DSP misses: its events before `frames` join the held timeline.
    void holdChunk(const MidiEventBuffer* midi, uint32_t frames);
    // The DSP is back: what was held plays from this chunk on, the earliest at its start.
    void release();

    // Events published from now on come no earlier than `earliest`: held events later than that are drawn
    // forward to it, so that the newer events play after them.
    void admit(uint32_t earliest);
    // Takes one event; `admit` its offset first.
    void add(const MidiEvent& event);
    // A skip: everything waiting is dropped.
    void clear();
    // A reset replaces the state the held events were struck in: they are dropped but for their channel
    // messages other than note-ons (controllers, bend, pressure, note-offs), which keep their time as events
    // scheduled for later do, and what is held from now on keeps its place on the held timeline.
    void dropHeld();
    // The sample rate changed from `from` to `to` (a suspend and resume): what waits keeps its time, so that
    // held events neither stretch nor crowd at the new rate.
    void retime(float from, float to);

    // The MIDI of a chunk the DSP processes: the host's `midi` as it is when nothing waits, otherwise the
    // waiting events with the host's merged behind them, at most `releaseLimit` of them before `frames`.
    const MidiEventBuffer& chunkMidi(const MidiEventBuffer* midi, uint32_t frames);
    // After the processed chunk: drops what it played and moves the timeline on by its frames.
    void consume(uint32_t frames);

private:
    size_t countBefore(uint32_t offset) const;

    MidiEventBuffer events_;
    bool holding_ = false;
    // Frames since holding began.
    uint32_t heldFrames_ = 0;
    // Events of a missed span still waiting: always the first ones, the last of them at `backlogLast_`.
    size_t backlog_ = 0;
    uint32_t backlogLast_ = 0;
};
