#include "modular/midi/midi_event.h"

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
        return data1 & 0x0F;
    default:
        return -1;
    }
}

namespace
{

bool earlier(const MidiEvent& a, const MidiEvent& b)
{
    return a.offset < b.offset;
}

// Merges two adjacent ordered runs in place, the first run's events first among equal offsets. Rotations
// instead of a scratch array: ordering runs on the audio thread and allocates nothing.
void merge_runs(MidiEvent* first, MidiEvent* middle, MidiEvent* last)
{
    while (first != middle && middle != last && earlier(*middle, *(middle - 1)))
    {
        // Events of the first run not after the second's first event stay where they are.
        first = std::upper_bound(first, middle, *middle, earlier);
        if (middle - first == 1 && last - middle == 1)
        {
            std::swap(*first, *middle);
            return;
        }
        MidiEvent* cutFirst;
        MidiEvent* cutSecond;
        if (middle - first > last - middle)
        {
            cutFirst = first + (middle - first) / 2;
            cutSecond = std::lower_bound(middle, last, *cutFirst, earlier);
        }
        else
        {
            cutSecond = middle + (last - middle) / 2;
            cutFirst = std::upper_bound(first, middle, *cutSecond, earlier);
        }
        MidiEvent* newMiddle = std::rotate(cutFirst, middle, cutSecond);
        // Recurse into the smaller half and loop on the larger, which bounds the depth.
        if (newMiddle - first < last - newMiddle)
        {
            merge_runs(first, cutFirst, newMiddle);
            first = newMiddle;
            middle = cutSecond;
        }
        else
        {
            merge_runs(newMiddle, cutSecond, last);
            last = newMiddle;
            middle = cutFirst;
        }
    }
}

// A heap array holds its events and, behind them, as many again as room to order them in. Left
// uninitialised: nothing past the count is read, so a large reserve costs memory only as it fills.
MidiEvent* new_heap_events(uint64_t capacity)
{
    return new MidiEvent[capacity * 2];
}

// Merges [first, middle) and [middle, last) with the second run copied to room of at least its size.
void merge_runs_with_room(MidiEvent* first, MidiEvent* middle, MidiEvent* last, MidiEvent* room)
{
    if (first == middle || middle == last || !earlier(*middle, *(middle - 1)))
        return;
    MidiEvent* roomEnd = std::copy(middle, last, room);
    MidiEvent* out = last;
    MidiEvent* left = middle;
    while (roomEnd != room)
    {
        // Among equal offsets the second run's events go behind the first run's.
        if (left != first && earlier(*(roomEnd - 1), *(left - 1)))
            *--out = *--left;
        else
            *--out = *--roomEnd;
    }
}

void insertion_sort(MidiEvent* first, MidiEvent* last)
{
    for (MidiEvent* next = first + 1; next < last; ++next)
    {
        const MidiEvent moved = *next;
        MidiEvent* gap = next;
        for (; gap != first && earlier(moved, *(gap - 1)); --gap)
            *gap = *(gap - 1);
        *gap = moved;
    }
}

// A stable sort by offset that allocates nothing: short runs by insertion, then merges of doubling width,
// through `room` (half the range at least) when there is some, by rotations when not.
void stable_sort(MidiEvent* first, MidiEvent* last, MidiEvent* room)
{
    constexpr ptrdiff_t run = 16;
    const ptrdiff_t count = last - first;
    for (ptrdiff_t start = 0; start < count; start += run)
        insertion_sort(first + start, first + std::min(start + run, count));
    for (ptrdiff_t width = run; width < count; width *= 2)
        for (ptrdiff_t start = 0; start + width < count; start += 2 * width)
        {
            MidiEvent* middle = first + start + width;
            MidiEvent* end = first + std::min(start + 2 * width, count);
            if (room != nullptr)
                merge_runs_with_room(first + start, middle, end, room);
            else
                merge_runs(first + start, middle, end);
        }
}

} // namespace

// Only events below count_ are ever read, each written first: the inline storage is left unwritten, so the
// pages that no block fills take no memory.
MidiEventBuffer::MidiEventBuffer(size_t capacity)
    : events_(inline_), zero_(), capacity_(inline_capacity), count_(0), ordered_(0)
{
    if (capacity > inline_capacity)
    {
        events_ = new_heap_events(capacity);
        capacity_ = capacity;
    }
}

MidiEventBuffer::~MidiEventBuffer()
{
    if (onHeap())
        delete[] events_;
}

MidiEventBuffer::MidiEventBuffer(const MidiEventBuffer& other)
    : events_(inline_), zero_(), capacity_(inline_capacity), count_(0), ordered_(0)
{
    adopt(other);
}

MidiEventBuffer& MidiEventBuffer::operator=(const MidiEventBuffer& other)
{
    if (this != &other)
    {
        if (onHeap())
            delete[] events_;
        events_ = inline_;
        capacity_ = inline_capacity;
        count_ = 0;
        ordered_ = 0;
        adopt(other);
    }
    return *this;
}

// Expects the inline storage in use; takes the other's capacity only when its events need the heap.
void MidiEventBuffer::adopt(const MidiEventBuffer& other)
{
    other.settle();
    if (other.count_ > inline_capacity)
    {
        events_ = new_heap_events(other.capacity_);
        capacity_ = other.capacity_;
    }
    std::copy(other.events_, other.events_ + other.count_, events_);
    count_ = other.count_;
    ordered_ = count_;
}

void MidiEventBuffer::grow()
{
    const uint64_t capacity = capacity_ * 2;
    MidiEvent* events = new_heap_events(capacity);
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
    if ((status & 0xF0) == 0x90 && data2 == 0)
    {
        status = static_cast<uint8_t>(0x80 | (status & 0x0F));
        data2 = 64;
    }
    if (ordered_ == count_ && (count_ == 0 || events_[count_ - 1].offset <= offset))
        ++ordered_;
    events_[count_++] = MidiEvent{offset, status, data1, data2, data3, extra};
}

void MidiEventBuffer::order() const
{
    MidiEvent* appended = events_ + ordered_;
    MidiEvent* end = events_ + count_;
    // A heap array has room behind its capacity; the inline storage orders by rotations.
    MidiEvent* room = onHeap() ? events_ + capacity_ : nullptr;
    if (!std::is_sorted(appended, end, earlier))
        stable_sort(appended, end, room);
    if (room != nullptr)
        merge_runs_with_room(events_, appended, end, room);
    else
        merge_runs(events_, appended, end);
    ordered_ = count_;
}

void MidiEventBuffer::insertEvent(const MidiEvent& event)
{
    insert(event.offset, event.status, event.data1, event.data2, event.data3, event.extra);
}

void MidiEventBuffer::consume(uint32_t frames)
{
    if (count_ == 0)
        return;
    settle();
    if (events_[count_ - 1].offset < frames)
    {
        clear();
        return;
    }
    uint64_t first = 0;
    while (events_[first].offset < frames)
        ++first;
    const uint64_t kept = count_ - first;
    for (uint64_t i = 0; i < kept; ++i)
    {
        events_[i] = events_[first + i];
        events_[i].offset -= frames;
    }
    count_ = kept;
    ordered_ = kept;
}

void MidiEventBuffer::erase(size_t index)
{
    if (index >= count_)
        return;
    settle();
    std::copy(events_ + index + 1, events_ + count_, events_ + index);
    --count_;
    ordered_ = count_;
}

void MidiEventBuffer::eraseFirst(size_t count)
{
    if (count == 0)
        return;
    settle();
    const uint64_t dropped = std::min<uint64_t>(count, count_);
    std::copy(events_ + dropped, events_ + count_, events_);
    count_ -= dropped;
    ordered_ = count_;
}

bool MidiEventBuffer::moveEvent(size_t from, size_t to)
{
    if (from >= count_ || to >= count_)
        return false;
    settle();
    const MidiEvent moved = events_[from];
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
    if (index >= count_)
        return zero;
    settle();
    return events_[index];
}

MidiEvent& MidiEventBuffer::at(size_t index)
{
    if (index < count_)
    {
        settle();
        return events_[index];
    }
    // A caller may have written through an earlier answer; past the end must read as zero again.
    zero_ = MidiEvent();
    return zero_;
}
