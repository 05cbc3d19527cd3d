// The clock of this family's two plain-record sync LFOs: the ranges of their tempo and pulse-width selectors,
// the tempo and the internal clock they make of them, and the rising edges they count, from that clock or
// from their clock input; also how their records start at the creation line's rate and follow a new rate.
// Nothing here allocates after creation.
#pragma once

#include <limits>

#include "modular/records/record_creation.h"
#include "modular/text/creation_line.h"

// The selectors: whole beats per minute, tenths of a beat, pulse-width positions.
constexpr int lfo_largest_tempo = 1000;
constexpr int lfo_largest_tenths = 9;
constexpr int lfo_largest_pulse_width = 127;
// A clock level at or above this is high.
constexpr float lfo_clock_threshold = 0.1f;

inline float lfo_tempo(int coarse, int tenths)
{
    return static_cast<float>(coarse) + static_cast<float>(tenths) * 0.1f;
}

// Samples a level of the internal clock lasts: 240 cycles a beat. A tempo of 0 stops the clock, as no half
// period is ever reached.
inline float lfo_clock_half_period(float sample_rate, float tempo)
{
    return tempo > 0.0f ? 30.0f * sample_rate / (240.0f * tempo) : std::numeric_limits<float>::infinity();
}

// The pulse width's position as a fraction of the cycle, and as the skew (0.05..0.95) that moves a peak.
inline float lfo_pulse_fraction(int position)
{
    return static_cast<float>(position) / 127.0f;
}

inline float lfo_pulse_skew(int position)
{
    return 0.007086614f * static_cast<float>(position) + 0.05f;
}

struct t_lfo_clock
{
    float level;
    // 1 from a counted rising edge until the level falls.
    int edge;
    // Samples into the internal clock's present level.
    float counter;
    // Samples since the last counted edge.
    int since_tick;
};

// One sample of the clock: source 0 runs the internal clock, source 1 follows the input's `external` level,
// any other source holds the level. True on a rising edge not counted yet: the caller counts it with
// lfo_clock_count, or lets the sample pass with lfo_clock_wait.
inline bool lfo_clock_sample(t_lfo_clock& clock, int source, float half_period, float external)
{
    if (source == 0)
    {
        clock.counter += 1.0f;
        if (clock.counter > half_period)
        {
            clock.counter -= half_period;
            clock.level = clock.level > 0.5f ? 0.0f : 1.0f;
        }
    }
    else if (source == 1)
        clock.level = external;
    if (clock.level >= lfo_clock_threshold)
        return clock.edge == 0;
    if (clock.edge == 1)
        clock.edge = 0;
    return false;
}

inline void lfo_clock_count(t_lfo_clock& clock)
{
    clock.since_tick = 1;
    clock.edge = 1;
}

inline void lfo_clock_wait(t_lfo_clock& clock)
{
    if (clock.since_tick < std::numeric_limits<int>::max())
        ++clock.since_tick;
}

// The record R (with a `float sample_rate`) of a creation line that gives the rate and a block size the LFO
// has no use for; null as module_new_record answers.
template <class R> R* lfo_new_record(CreationLine& creation, int inputs, int outputs, const char* type_name)
{
    const float sample_rate = creation.rate();
    creation.blockSize();
    R* self = module_new_record<R>(creation, inputs, outputs, type_name);
    if (self != nullptr)
        self->sample_rate = sample_rate;
    return self;
}

// The set_sampling_rate slot: a usable rate is kept, and `follow` brings the clock to it.
template <class R, void (*follow)(R*)> void lfo_set_sampling_rate(t_module* record, int rate)
{
    if (rate <= 0)
        return;
    R* self = record_state<R>(record);
    self->sample_rate = static_cast<float>(rate);
    follow(self);
}
