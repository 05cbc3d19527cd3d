// MIDI collected from the MIDI input threads for the audio thread, in a fixed ring of 10000 entries. Several
// inputs may deliver at the same moment on threads of their own: writers take turns on a spin flag (they
// never wait on the audio side, which takes no flag at all). A message that finds the ring full is dropped,
// so what was accepted keeps its order and nothing is overwritten before it was read. One reader only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

struct MidiRingEntry
{
    uint8_t bytes[3];
    uint8_t length; // 1 to 3
};

class MidiRing
{
public:
    static constexpr uint32_t entryCount = 10000;
    // One entry stays free to tell a full ring from an empty one.
    static constexpr uint32_t capacity = entryCount - 1;

    // Any thread. False when the message was dropped: the ring was full or the length is not 1 to 3.
    bool write(const uint8_t* bytes, int length);

    // The reader: hands every message written since the last read to `take` (entry), oldest first, and
    // answers how many. Allocates nothing and takes no lock.
    template <typename Take> int read(Take&& take)
    {
        uint32_t i = readIndex_.load(std::memory_order_relaxed);
        const uint32_t end = writeIndex_.load(std::memory_order_acquire);
        int count = 0;
        while (i != end)
        {
            take(entries_[i]);
            ++count;
            i = (i + 1) % entryCount;
        }
        readIndex_.store(end, std::memory_order_release);
        return count;
    }

private:
    std::array<MidiRingEntry, entryCount> entries_{};
    std::atomic<uint32_t> readIndex_{0};
    std::atomic<uint32_t> writeIndex_{0};
    std::atomic_flag writing_ = ATOMIC_FLAG_INIT;
};
