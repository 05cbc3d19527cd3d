// MIDI that the controller script injects, on its way to the audio thread: a fixed ring of 65536 entries
// (packed message, extra word, due time in seconds) filled by script threads, one at a time under the
// controller's lock, and drained by the audio thread without a lock. A writer fills free places, then
// publishes them all at once; the reader turns each published entry into an event of the MIDI that waits
// for the DSP, at the frame offset of its due time. A full ring refuses new entries rather than write over
// unread ones, and a skip marker drops everything queued before it. Nothing here allocates.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

class WaitingMidi;

class InjectedMidiRing
{
public:
    static constexpr uint32_t capacity = 65536;
    static constexpr uint32_t skipMarker = 0xff000000u;
    // Controller 123 (all notes off) on the first channel.
    static constexpr uint32_t allNotesOff = 0x7BB0;
    // Entries due later than this still wait in the pending MIDI, but no longer.
    static constexpr double longestDelaySeconds = 3600.0;

    // Status in bits 0-7, data1 in bits 8-15, data2 in bits 16-23.
    static uint32_t packMessage(uint32_t status, uint32_t data1, uint32_t data2);

    // Writer side. Whether `count` more entries fit; two places are held back for a skip.
    bool hasRoom(uint32_t count) const;
    // Fills the place `position` entries past the published ones; unseen until published.
    void stage(uint32_t position, uint32_t word, int32_t extra, double time);
    void publish(uint32_t count);
    // Queues the skip marker and an all-notes-off due at once. False only when the ring is full, and then the
    // newest entries are already a skip, so refusing loses nothing.
    bool skip();

    // Reader side: moves every published entry into `waiting` (after a skip, empties `waiting` first and
    // drops what came before the marker), `origin` frames later than its due time.
    void drain(double now, float sampleRate, WaitingMidi& waiting, uint32_t origin = 0);

private:
    uint32_t used() const;
    static uint32_t frameOffset(double delay, float sampleRate);
    uint32_t entryOffset(uint32_t at, double now, float sampleRate, uint32_t origin) const;

    std::atomic<uint32_t> writeCount_{0};
    std::atomic<uint32_t> readCount_{0};
    // Left uninitialised: only published places are read, so the ring costs memory only as it is used.
    std::array<uint32_t, capacity> words_;
    std::array<int32_t, capacity> extras_;
    std::array<double, capacity> times_;
};
