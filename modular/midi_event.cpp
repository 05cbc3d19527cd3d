/*
 * Classifies MIDI events by status byte and keeps them in a growable array sorted by offset.
 * Insertion places each event directly in order, and consume() relies on that order, so a
 * moveEvent() that breaks it must be undone before either runs again. events_ points at the inline
 * array or at a heap array the buffer owns; onHeap() tells which, and decides what may be deleted.
 */
#include "modular/midi_event.h"

#include <algorithm>
#include <cstring>

int MidiEvent::kind() const
{
    if (status >= 0x80 && status <= 0xEF)
        return 0;
    switch (status)
    {
    case 0xF0:
        return (data1 & 0x80) ? 3 : 4;
    case 0xF1:
    case 0xF2:
    case 0xF3:
    case 0xF6:
        return 1;
    case 0xF8:
    case 0xF9:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF:
        return 2;
    // Data bytes below 0x80 end up here, as do 0xF4, 0xF5, 0xF7 and 0xFD.
    default:
        return 5;
    }
}

int MidiEvent::channel() const
{
    switch (kind())
    {
    case 0:
        return status & 0x0F;
    case 3:
        // Only the low four bits count: data1 0x83 is channel 3.
        return data1 & 0x0F;
    default:
        return -1;
    }
}

MidiEventBuffer::MidiEventBuffer(size_t capacity)
    : events_(inline_), zero_(), capacity_(inline_capacity), count_(0), inline_()
{
    if (capacity > inline_capacity)
    {
        events_ = new MidiEvent[capacity]();
        capacity_ = capacity;
    }
}

MidiEventBuffer::~MidiEventBuffer()
{
    if (onHeap())
        delete[] events_;
}

MidiEventBuffer::MidiEventBuffer(const MidiEventBuffer& other)
    : events_(inline_), zero_(), capacity_(inline_capacity), count_(0), inline_()
{
    adopt(other);
}

MidiEventBuffer& MidiEventBuffer::operator=(const MidiEventBuffer& other)
{
    // Assigning a buffer to itself would otherwise empty it before the copy.
    if (this != &other)
    {
        if (onHeap())
            delete[] events_;
        // Back to a valid empty buffer before adopt() allocates: if that throws, the destructor
        // does not delete the old array again.
        events_ = inline_;
        capacity_ = inline_capacity;
        count_ = 0;
        adopt(other);
    }
    return *this;
}

// Expects the inline storage in use; takes the other's capacity only when its events need the heap.
void MidiEventBuffer::adopt(const MidiEventBuffer& other)
{
    if (other.count_ > inline_capacity)
    {
        events_ = new MidiEvent[other.capacity_]();
        capacity_ = other.capacity_;
    }
    std::copy(other.events_, other.events_ + other.count_, events_);
    count_ = other.count_;
}

void MidiEventBuffer::grow()
{
    const uint64_t capacity = capacity_ * 2;
    // Allocated and filled before the old array goes, so a failed allocation leaves the buffer
    // unchanged.
    MidiEvent* events = new MidiEvent[capacity]();
    std::copy(events_, events_ + count_, events);
    if (onHeap())
        delete[] events_;
    events_ = events;
    capacity_ = capacity;
}

void MidiEventBuffer::insert(uint32_t offset, uint8_t status, uint8_t data1, uint8_t data2, uint8_t data3,
                             int32_t extra)
{
    if (count_ >= capacity_)
        grow();
    // Status 0x93 with data2 0 becomes 0x83 with data2 64; the channel bits stay.
    if ((status & 0xF0) == 0x90 && data2 == 0)
    {
        status = static_cast<uint8_t>(0x80 | (status & 0x0F));
        data2 = 64;
    }
    // Strictly greater offsets move up, so with 0, 10, 20 held, a new 10 lands at index 2, behind
    // the earlier 10.
    uint64_t gap = count_;
    while (gap > 0 && events_[gap - 1].offset > offset)
    {
        events_[gap] = events_[gap - 1];
        --gap;
    }
    events_[gap] = MidiEvent{offset, status, data1, data2, data3, extra};
    ++count_;
}

void MidiEventBuffer::insertEvent(const MidiEvent& event)
{
    insert(event.offset, event.status, event.data1, event.data2, event.data3, event.extra);
}

void MidiEventBuffer::consume(uint32_t frames)
{
    if (count_ == 0)
        return;
    // The last offset is the highest. Past this test it is at least `frames`, which also stops the
    // unbounded search below.
    if (events_[count_ - 1].offset < frames)
    {
        count_ = 0;
        return;
    }
    uint64_t first = 0;
    while (events_[first].offset < frames)
        ++first;
    const uint64_t kept = count_ - first;
    // Offsets 10, 64, 70 with 64 frames consumed become 0 and 6.
    for (uint64_t i = 0; i < kept; ++i)
    {
        events_[i] = events_[first + i];
        events_[i].offset -= frames;
    }
    count_ = kept;
}

void MidiEventBuffer::erase(size_t index)
{
    if (index >= count_)
        return;
    std::copy(events_ + index + 1, events_ + count_, events_ + index);
    --count_;
}

bool MidiEventBuffer::moveEvent(size_t from, size_t to)
{
    if (from >= count_ || to >= count_)
        return false;
    const MidiEvent moved = events_[from];
    // The copy direction follows the overlap: moving down, the events between shift up from the
    // last, so none is overwritten before it is read.
    if (from < to)
        std::copy(events_ + from + 1, events_ + to + 1, events_ + from);
    else
        std::copy_backward(events_ + to, events_ + from, events_ + from + 1);
    events_[to] = moved;
    return true;
}

const MidiEvent& MidiEventBuffer::at(size_t index) const
{
    static const MidiEvent zero{};
    return index < count_ ? events_[index] : zero;
}

MidiEvent& MidiEventBuffer::at(size_t index)
{
    if (index < count_)
        return events_[index];
    // A caller may have written through an earlier answer; past the end must read as zero again.
    zero_ = MidiEvent();
    return zero_;
}
