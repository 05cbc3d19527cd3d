// The first stage of the instrument keyboard and of its arpeggiator: once per block it reads the note events
// of one channel (or another tracker's output), keeps the state of all 128 keys, applies the sustain hold and
// writes a clean key list in frame order, with note-offs as velocity 0: no second note-on for a key already
// down, note-offs for sustained keys when the hold ends (the last pressed key's last), an optional note-off
// before a sustained key is struck again and an optional velocity memory for such re-strikes. Frames are on
// the synth's running frame count. Runs on the audio thread; nothing is allocated.
#pragma once

#include <cstdint>

#include "modular/midi/midi_router.h"

constexpr int key_tracker_capacity = 1024;
constexpr int key_tracker_key_count = 128;

struct KeyTrackerOptions
{
    bool hold;            // released keys stay sustained
    bool flush;           // release every sustained key at the block start
    bool restrikeNoteOff; // a sustained key struck again gets a note-off first
    bool velocityMemory;  // a softer re-strike of a sustained key is blended with its stored velocity
};

class KeyTracker
{
public:
    enum KeyState : uint8_t
    {
        key_free = 0,
        key_held = 1,
        key_sustained = 2, // released while the hold was on
    };

    KeyTracker() { init(44100.0f); }
    void init(float sampleRate);
    // Forgets every key and the hold, as the owners' release-all does.
    void clear();
    // Fills the output list for the frames [t0, t0 + n). Takes events from readPosition while they fall
    // before the block end and advances readPosition past them.
    void run(const MidiNote* events, int eventCount, int& readPosition, uint32_t t0, int n,
             const KeyTrackerOptions& options);

    const MidiNote* output() const { return entries; }
    int outputCount() const { return count; }
    int lastKey() const { return last; }
    // Keys physically down.
    int heldCount() const { return held; }
    // Keys down or kept by the hold.
    int downCount() const { return down; }
    bool holdFlag() const { return previousHold; }
    KeyState keyState(int key) const { return static_cast<KeyState>(keys[key].state); }
    int keyVelocity(int key) const { return keys[key].velocity; }

private:
    struct Key
    {
        uint8_t state;
        int32_t velocity;
        int32_t age; // samples since the last note-on, counting stops at the cap
    };

    void releaseSustained(uint32_t frame);
    void releaseKey(int key, uint32_t frame);
    void ageKeys(int32_t samples);
    void setState(Key& key, KeyState state);
    void takeNoteOff(const MidiNote& event, bool hold);
    void takeNoteOn(const MidiNote& event, const KeyTrackerOptions& options);
    int32_t rememberedVelocity(const Key& key, int32_t velocity) const;
    void emit(uint32_t frame, int key, int velocity);

    MidiNote entries[key_tracker_capacity];
    int count;
    int last;
    Key keys[key_tracker_key_count];
    // Keys not free: with none, there is nothing to age.
    int down;
    int held;
    bool previousHold;
    float sampleRate;
    int32_t ageCap;
};
