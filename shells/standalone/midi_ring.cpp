/*
 * Stores a checked message under the spin flag and publishes it by moving the write index; with no
 * room left the message is refused.
 */
#include "shells/standalone/midi_ring.h"

#include <thread>

bool MidiRing::write(const uint8_t* bytes, int length)
{
    if (bytes == nullptr || length < 1 || length > 3)
        return false;
    while (writing_.test_and_set(std::memory_order_acquire))
        std::this_thread::yield();
    const uint32_t c = writeIndex_.load(std::memory_order_relaxed);
    const uint32_t next = (c + 1) % entryCount;
    const bool room = next != readIndex_.load(std::memory_order_acquire);
    if (room)
    {
        MidiRingEntry& entry = entries_[c];
        for (int b = 0; b < length; ++b)
            entry.bytes[b] = bytes[b];
        entry.length = static_cast<uint8_t>(length);
        // Stored last, with release order: a reader that loads this index also sees the finished
        // entry.
        writeIndex_.store(next, std::memory_order_release);
    }
    writing_.clear(std::memory_order_release);
    return room;
}
