#include "scripting/controller/waiting_midi.h"

#include <algorithm>
#include <cmath>

namespace
{
// Held MIDI keeps its spacing up to about half a day at 48 kHz; later events wait no longer than that.
constexpr uint32_t longestHold = 0x7fffffff;
} // namespace

size_t WaitingMidi::countBefore(uint32_t offset) const
{
    size_t low = 0, high = events_.count();
    while (low < high)
    {
        const size_t middle = low + (high - low) / 2;
        if (events_.at(middle).offset < offset)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

uint32_t WaitingMidi::holdingOrigin()
{
    if (!holding_)
    {
        // The timeline was consumed up to this chunk's start, where the held span begins.
        holding_ = true;
        heldFrames_ = 0;
    }
    return heldFrames_;
}

void WaitingMidi::holdChunk(const MidiEventBuffer* midi, uint32_t frames)
{
    const uint32_t origin = holdingOrigin();
    if (midi && midi->count() > 0 && midi->at(0).offset < frames)
        admit(origin + midi->at(0).offset);
    for (size_t i = 0; midi && i < midi->count() && midi->at(i).offset < frames; ++i)
    {
        MidiEvent event = midi->at(i);
        event.offset += origin;
        add(event);
    }
    heldFrames_ += std::min(frames, longestHold - heldFrames_);
}

void WaitingMidi::release()
{
    if (!holding_)
        return;
    holding_ = false;
    if (events_.count() == 0)
        return;
    // Everything due within the held span is held, together with what was still held from an earlier one.
    backlog_ = std::max(backlog_, countBefore(heldFrames_));
    // Nothing lies before the earliest event, so this only moves the timeline.
    events_.consume(std::min(events_.at(0).offset, heldFrames_));
    backlogLast_ = backlog_ > 0 ? events_.at(backlog_ - 1).offset : 0;
}

void WaitingMidi::admit(uint32_t earliest)
{
    if (backlog_ == 0 || backlogLast_ <= earliest)
        return;
    // The held events are the first ones and in order: those later than `earliest` are the last of them.
    for (size_t i = backlog_; i > 0 && events_.at(i - 1).offset > earliest; --i)
        events_.at(i - 1).offset = earliest;
    backlogLast_ = earliest;
}

// A full list would have to grow on the audio thread: the event is dropped instead.
void WaitingMidi::add(const MidiEvent& event)
{
    if (events_.count() < events_.capacity())
        events_.insertEvent(event);
}

void WaitingMidi::clear()
{
    events_.clear();
    backlog_ = 0;
    backlogLast_ = 0;
}

// The channel messages but the note-ons stay: the controllers, the bend, the pressure and the pedal are where
// the host moved them, which the state after the reset plays with as a fresh instance told them does, and a
// note-off ends nothing or a key the reset has already let go. The rest (note-ons, system messages, the
// script's own events) belongs to the state replaced. What is kept stays first, in its order and at its
// frame.
void WaitingMidi::dropHeld()
{
    const size_t held =
        std::min(events_.count(), holding_ ? std::max(backlog_, countBefore(heldFrames_)) : backlog_);
    size_t first = held, keptBacklog = 0;
    for (size_t i = held; i > 0; --i)
    {
        const MidiEvent event = events_.at(i - 1);
        if (event.kind() != 0 || ((event.status & 0xF0) == 0x90 && event.data2 > 0))
            continue;
        keptBacklog += i - 1 < backlog_;
        events_.at(--first) = event;
    }
    events_.eraseFirst(first);
    backlog_ = keptBacklog;
    backlogLast_ = backlog_ > 0 ? events_.at(backlog_ - 1).offset : 0;
}

// Offsets round down and the held span up, so that every held event stays inside the span.
void WaitingMidi::retime(float from, float to)
{
    if (!(from > 0.0f) || !(to > 0.0f) || from == to)
        return;
    const double ratio = static_cast<double>(to) / static_cast<double>(from);
    const auto scaled = [ratio](uint32_t frames, bool up)
    {
        const double value = static_cast<double>(frames) * ratio;
        return static_cast<uint32_t>(
            std::min(up ? std::ceil(value) : std::floor(value), static_cast<double>(longestHold)));
    };
    for (size_t i = 0; i < events_.count(); ++i)
        events_.at(i).offset = scaled(events_.at(i).offset, false);
    heldFrames_ = scaled(heldFrames_, true);
    backlogLast_ = backlog_ > 0 ? events_.at(backlog_ - 1).offset : 0;
}

const MidiEventBuffer& WaitingMidi::chunkMidi(const MidiEventBuffer* midi, uint32_t frames)
{
    if (events_.count() == 0)
        return midi ? *midi : events_;
    if (midi && midi->count() > 0 && midi->at(0).offset < frames)
        admit(midi->at(0).offset);
    for (size_t i = 0; midi && i < midi->count() && midi->at(i).offset < frames; ++i)
        add(midi->at(i));
    // What the DSP does not take at once starts the next chunk, in order and ahead of anything newer.
    const size_t due = countBefore(frames);
    for (size_t i = releaseLimit; i < due; ++i)
        events_.at(i).offset = frames;
    if (backlog_ > 0)
        backlogLast_ = events_.at(backlog_ - 1).offset;
    return events_;
}

void WaitingMidi::consume(uint32_t frames)
{
    if (events_.count() == 0)
        return;
    backlog_ -= std::min(backlog_, countBefore(frames));
    events_.consume(frames);
    backlogLast_ = backlog_ > 0 ? events_.at(backlog_ - 1).offset : 0;
}
