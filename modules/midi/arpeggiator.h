// The arpeggiator of the instrument keyboard `zv_polyvkey`. Between the keyboard's key tracker and its voice
// allocators it keeps its own set of held keys and turns them into a new key list that plays them one after
// another (up, down, up and down with or without repeated end keys) or all together, on a 16-step pattern
// whose steps may rest. The steps are clocked by its own rate or by rising edges on the keyboard's sync
// input; a note sounds from its step to two ticks before the next one. Held keys may be extended by octaves
// and latched. It owns its 23 parameters, which the keyboard registers in its record. Audio thread only;
// nothing is allocated.
#pragma once

#include <cstdint>

#include "modular/midi/midi_router.h"
#include "modules/midi/key_tracker.h"
#include "modules/midi/keyboard_parameters.h"

struct t_module;

class Arpeggiator
{
public:
    static constexpr int step_count = 16;
    static constexpr int output_capacity = 1024;
    // Steps last this many clock ticks when running free.
    static constexpr int free_step_ticks = 240;

    enum NoteOrder
    {
        order_up = 0,
        order_down = 1,
        order_up_down = 2,
        order_up_down_repeat = 3,
        order_chord = 4,
        order_none = 5,
    };

    explicit Arpeggiator(float sampleRate = 44100.0f);
    Arpeggiator(const Arpeggiator&) = delete;
    Arpeggiator& operator=(const Arpeggiator&) = delete;

    // Steps, length, octave range, octave span, note order, sync, latch, rate; list flags 0.
    void registerParameters(t_module* record);
    // Turns the block's key list (frames on the running count, window [start, start + n)) into the output
    // list, whose frames count from 0 at the block start. `sync` may be null (no clock edges).
    void process(const MidiNote* keys, int keyCount, const float* sync, uint32_t start, int n, bool damper);
    // The keyboard's release-all: forgets keys, latch and sounding flags; the step position and clock stay.
    void reset();
    // Switching the arpeggiator on or off: forgets the held keys, the tracker and the selection.
    void clearKeys();
    void clearLatchRelease() { latchRelease = false; }

    bool holdsKeys() const { return heldCount > 0; }
    bool latchOn() const { return int_setting(latch) != 0; }
    const MidiNote* output() const { return outputs; }
    int outputCount() const { return outputCountValue; }

private:
    enum ClockEvent
    {
        clock_none,
        clock_pre,
        clock_step,
    };

    ClockEvent advanceClock(const float* sync, int frame);
    ClockEvent countTick(float ticksPerStep);
    int applyKeys(int next, uint32_t now, int frame);
    void takeNoteOff(int key);
    void takeNoteOn(int key, int velocity, int frame);
    void restartCursor();
    void joinChord(int frame);
    void releaseSounding(int frame);
    void playStep(int frame);
    void selectNextKey();
    bool selectUpDown(bool repeatEnds);
    bool searchUp(int from);
    bool searchDown(int from);
    bool take(int key);
    int arpeggiatedVelocity(int key) const;
    bool emit(int frame, int key, int velocity);
    int order() const { return int_setting(noteOrder); }

    KeyboardIntParameter steps[step_count];
    KeyboardIntParameter length;
    KeyboardIntParameter octaveRange;
    KeyboardIntParameter octaveSpan;
    KeyboardIntParameter noteOrder;
    KeyboardIntParameter sync;
    KeyboardIntParameter latch;
    Parameter_T<ExponentialDriver, ParameterFloatValue> rate;

    int heldVelocities[key_tracker_key_count] = {};
    int heldCount = 0;
    KeyTracker tracker;

    int cursor = 0;
    int cursorVelocity = 0;
    bool found = false;
    bool goingUp = false;
    int soundingKey = -1;
    bool sounding[key_tracker_key_count] = {};
    bool latchRelease = false;

    int step = step_count - 1;
    bool tickState = false;
    float accumulator = 0.0f;
    float samplesPerHalfTick = 0.0f;
    float countdown = 0.0f;

    MidiNote outputs[output_capacity];
    int outputCountValue = 0;
    float sampleRate;
};
