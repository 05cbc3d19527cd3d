// The phase clock of a tempo-synced LFO, embedded in the state of each module that uses one. Free running it
// advances at its own tempo; synced it measures the spacing of the pulses on a sync input (240 per bar) and
// sets its increment so that one cycle spans the selected division. The modules read and write the fields
// directly and call `tick` once per sample.
#pragma once

#include <cstdint>

struct TempoSyncClock
{
    float sampleRate;
    float phase;          // 0..1
    float increment;      // phase advance per sample
    float restartPhase;   // the phase a restart sets
    int32_t tempoWhole;   // beats per minute, whole part
    int32_t tempoTenths;  // 0..9
    float tempo;          // beats per minute, from which the free-running increment comes
    float divisionLength; // in bars of four beats
    uint8_t retriggerEnabled;
    float lastRetriggerInput;
    uint8_t restartPending;
    uint8_t firstSyncPulsePending; // the first pulse after enabling sync only starts the measurement
    uint8_t synced;                // follows the sync input instead of its own tempo
    float lastSyncInput;
    int32_t samplesSinceSyncPulse;

    // Tempo 120, division length 1, free running, a restart pending.
    void init(float rate);
    // Negative tempos count as 0; the float keeps the value, the whole part and tenths are rounded from it.
    void setTempo(float bpm);
    // Both answer the part as stored.
    int32_t setTempoCoarse(int32_t whole);
    int32_t setTempoFine(int32_t tenths);
    void setExternalSync(bool on);
    // The free-running increment; left alone while synced.
    void updateIncrement();
    // Division i of the tempo-sync table (1..24) switches sync on; 0 or an index past the table returns a
    // synced clock to free running at `freeTempo`.
    void selectDivision(int index, float freeTempo);
    // One sample with sync input `sync` and retrigger input `retrigger`; answers the new phase.
    float tick(float sync, float retrigger);
    // Moves on by `frames` ticks whose inputs stay as they last were, landing on the phase those ticks
    // would give, in a few steps per cycle. A synced clock follows pulses that only running can count: it
    // answers false and stays put.
    bool skipTicks(int64_t frames);
};
