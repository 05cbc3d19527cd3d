// MIDI as it travels through the system: 12-byte events in buffers kept sorted by frame offset. The shell
// collects host events into one, the controller merges into it, the router keeps a block's events in one,
// and every MIDI-carrying signal between modules has one. A block is processed in sub-blocks by consuming
// the frames already done. The 1024 inline events mean ordinary buffers never allocate.
#pragma once

#include <cstddef>
#include <cstdint>

struct MidiEvent
{
    uint32_t offset; // sample frame from the buffer's current origin
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    uint8_t data3; // the modules' own mark; 0 for events from outside
    int32_t extra; // carried unchanged, e.g. a script-injected event's value

    // 0 channel message, 1 system common, 2 real time, 3 the system's own 0xF0 event (data1 top bit set),
    // 4 any other 0xF0, 5 anything else.
    int kind() const;
    // 0-based channel of a channel message or of the system's own 0xF0 event; -1 otherwise.
    int channel() const;
};

static_assert(sizeof(MidiEvent) == 12, "MidiEvent is a 12-byte record");

class MidiEventBuffer
{
public:
    static constexpr size_t inline_capacity = 1024;

    // A capacity above 1024 allocates a heap array of that many events; otherwise the inline storage is used.
    explicit MidiEventBuffer(size_t capacity = inline_capacity);
    ~MidiEventBuffer();
    MidiEventBuffer(const MidiEventBuffer& other);
    MidiEventBuffer& operator=(const MidiEventBuffer& other);

    // Keeps the offset order; equal offsets stay in insertion order. A note-on with velocity 0 is stored as
    // a note-off with velocity 64. Doubles the capacity when full. An event that arrives out of order is
    // appended and takes its place when the buffer is next read, so a block's events are ordered once, not
    // one insert at a time.
    void insert(uint32_t offset, uint8_t status, uint8_t data1, uint8_t data2, uint8_t data3, int32_t extra);
    void insertEvent(const MidiEvent& event);
    // Drops the events before `frames` and renumbers the rest from the new origin.
    void consume(uint32_t frames);
    void clear()
    {
        count_ = 0;
        ordered_ = 0;
    }
    void erase(size_t index);
    // Drops the first `count` events in offset order.
    void eraseFirst(size_t count);
    // Moves one event, shifting those between; does not restore the order.
    bool moveEvent(size_t from, size_t to);
    // The event at the index, or an all-zero event past the end.
    const MidiEvent& at(size_t index) const;
    MidiEvent& at(size_t index);

    size_t count() const { return count_; }
    size_t capacity() const { return capacity_; }

private:
    void adopt(const MidiEventBuffer& other);
    void grow();
    bool onHeap() const { return events_ != inline_; }
    // Puts the events appended out of order in their places; every reader calls it first.
    void settle() const
    {
        if (ordered_ != count_)
            order();
    }
    void order() const;

    MidiEvent* events_;
    MidiEvent zero_;
    uint64_t capacity_;
    uint64_t count_;
    // Events 0..ordered_-1 are in their final order; the rest were appended and wait for settle().
    mutable uint64_t ordered_;
    MidiEvent inline_[inline_capacity];
};
