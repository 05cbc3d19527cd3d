/*
 * Carries timed MIDI words from script threads to the audio thread and turns due times into frame
 * offsets. A writer must ask hasRoom first, since stage and publish check nothing; it stages
 * entries past the published ones and publishes them together. drain reads up to the published
 * count, then gives the places back by moving the read count. Both counts run on without reset and
 * are reduced to a place only for indexing.
 */
#include "scripting/controller/injected_midi_ring.h"

#include <algorithm>

#include "scripting/controller/waiting_midi.h"

namespace
{
constexpr uint32_t skipReserve = 2;

uint32_t place(uint32_t count)
{
    return count % InjectedMidiRing::capacity;
}
} // namespace

uint32_t InjectedMidiRing::packMessage(uint32_t status, uint32_t data1, uint32_t data2)
{
    // The top byte stays zero, so no packed message can equal skipMarker.
    return (status & 0xff) | (data1 & 0xff) << 8 | (data2 & 0xff) << 16;
}

uint32_t InjectedMidiRing::used() const
{
    // Unsigned subtraction survives the wrap of the counts: write 5 and read 4294967290 give 11.
    return writeCount_.load(std::memory_order_relaxed) - readCount_.load(std::memory_order_acquire);
}

bool InjectedMidiRing::hasRoom(uint32_t count) const
{
    return count <= capacity - skipReserve && used() <= capacity - skipReserve - count;
}

void InjectedMidiRing::stage(uint32_t position, uint32_t word, int32_t extra, double time)
{
    const uint32_t at = place(writeCount_.load(std::memory_order_relaxed) + position);
    words_[at] = word;
    extras_[at] = extra;
    times_[at] = time;
}

void InjectedMidiRing::publish(uint32_t count)
{
    writeCount_.fetch_add(count, std::memory_order_release);
}

bool InjectedMidiRing::skip()
{
    if (used() > capacity - skipReserve)
        return false;
    stage(0, skipMarker, 0, 0.0);
    stage(1, allNotesOff, 0, 0.0);
    // One publish covers both entries, so the reader never meets the marker without its
    // all-notes-off.
    publish(2);
    return true;
}

uint32_t InjectedMidiRing::frameOffset(double delay, float sampleRate)
{
    // A delay of 0.5 s at 48000 Hz gives 24000 frames; a due time already past gives 0 below.
    const double frames = std::min(delay, longestDelaySeconds) * sampleRate;
    // Also catches a NaN time or rate.
    if (!(frames > 0.0))
        return 0;
    return static_cast<uint32_t>(std::min(frames, 2147483647.0));
}

uint32_t InjectedMidiRing::entryOffset(uint32_t at, double now, float sampleRate, uint32_t origin) const
{
    const uint32_t offset = frameOffset(times_[at] - now, sampleRate);
    // Saturates at UINT32_MAX instead of wrapping round to an early frame.
    return offset + std::min(origin, UINT32_MAX - offset);
}

void InjectedMidiRing::drain(double now, float sampleRate, WaitingMidi& waiting, uint32_t origin)
{
    const uint32_t end = writeCount_.load(std::memory_order_acquire);
    uint32_t start = readCount_.load(std::memory_order_relaxed);
    bool skipped = false;
    // The last marker wins: of A, marker, B, marker, C only C is added.
    for (uint32_t count = start; count != end; ++count)
        if (words_[place(count)] == skipMarker)
        {
            start = count + 1;
            skipped = true;
        }
    if (skipped)
        waiting.clear();
    if (start != end)
    {
        uint32_t earliest = UINT32_MAX;
        for (uint32_t count = start; count != end; ++count)
            earliest = std::min(earliest, entryOffset(place(count), now, sampleRate, origin));
        waiting.admit(earliest);
    }
    for (uint32_t count = start; count != end; ++count)
    {
        const uint32_t at = place(count);
        const uint32_t word = words_[at];
        waiting.add(MidiEvent{entryOffset(at, now, sampleRate, origin), static_cast<uint8_t>(word & 0xff),
                              static_cast<uint8_t>((word >> 8) & 0xff),
                              static_cast<uint8_t>((word >> 16) & 0xff), 0, extras_[at]});
    }
    // Released last, because from here on a writer may overwrite the places just read.
    readCount_.store(end, std::memory_order_release);
}
