// The oscillator's ring of band-limited impulses. Every edge of a sawtooth or pulse starts one slot, which
// then reads the shared sinc table one sample at a time until it has passed through; the sum of the
// sounding slots, integrated, gives the alias-free waveform. Slots hold a base height and a sub weight so
// that every other edge can carry the sub-octave square.
#pragma once

#include <cmath>
#include <cstdint>

#include "modules/analog_voice/zv_vco_sinc.h"

constexpr int vco_impulse_count = 16;
// Ring positions wrap with a mask.
static_assert((vco_impulse_count & (vco_impulse_count - 1)) == 0, "the ring size is a power of two");
constexpr int vco_ring_mask = vco_impulse_count - 1;

enum t_vco_edge : int32_t
{
    vco_rising_edge = 0,
    vco_falling_edge = 1,
};

struct t_vco_impulse
{
    float base_height;
    float sub_weight;
    float height;
    int32_t kind;
    float position; // samples since the start, counted from the start offset
    int32_t index;  // read position in the sinc table, with `fraction`
    float fraction;
    uint8_t active;
};

struct t_vco_ring
{
    t_vco_impulse slots[vco_impulse_count];
    int32_t current;
};

// Pulse form: edges alternate rising and falling; every other rising edge carries the sub with either sign.
void init_vco_ring_pulse_form(t_vco_ring& ring);
// Sawtooth form: every edge rises; successive edges carry the sub with alternating sign.
void init_vco_ring_sawtooth_form(t_vco_ring& ring);
// The sub takes part only above 0.01.
void update_vco_sub_heights(t_vco_ring& ring, float sub_amount);

inline t_vco_impulse& current_vco_impulse(t_vco_ring& ring)
{
    return ring.slots[ring.current];
}

inline t_vco_impulse& next_vco_impulse(t_vco_ring& ring)
{
    return ring.slots[(ring.current + 1) & vco_ring_mask];
}

// Starts the next slot `offset` samples into its impulse, whose centre then falls 13 - offset samples
// ahead. A start a sample or more late is placed at 0.99.
inline t_vco_impulse& start_vco_impulse(t_vco_ring& ring, float offset)
{
    ring.current = (ring.current + 1) & vco_ring_mask;
    t_vco_impulse& slot = ring.slots[ring.current];
    if (offset >= 1.0f)
    {
        slot.position = 0.99f;
        slot.index = 31;
        slot.fraction = 0.68f;
    }
    else
    {
        const float scaled = offset * static_cast<float>(vco_sinc_steps);
        const float whole = std::floor(scaled);
        slot.position = offset;
        slot.index = static_cast<int32_t>(whole);
        slot.fraction = scaled - whole;
    }
    slot.active = 1;
    return slot;
}

// A slot not yet at the table's start sounds nothing; one past its end falls silent for good.
inline float read_vco_impulse(t_vco_impulse& slot, const float* table)
{
    float contribution = 0.0f;
    if (slot.index >= vco_sinc_size - 1)
        slot.active = 0;
    else if (slot.index >= 0)
        contribution = (table[slot.index + 1] * slot.fraction + table[slot.index] * (1.0f - slot.fraction)) *
                       slot.height;
    slot.index += vco_sinc_steps;
    slot.position += 1.0f;
    return contribution;
}

// The current slot and the sounding ones behind it, each moved on by one sample. The current slot's position
// keeps counting while it is silent, since the pulse times its next edge from it; a generator that never
// reads a position may count those samples in `silent` instead and add them later. The walk stops after one
// round of the ring, so a ring whose slots all sound cannot keep it going. A generator whose slots all start
// less than a sample into the table says `in_order`: its slots fall silent in the order they started, so
// behind a silent current slot none sounds.
inline float read_vco_impulses(t_vco_ring& ring, const float* table, bool in_order, int32_t* silent)
{
    t_vco_impulse& current = current_vco_impulse(ring);
    float sum = 0.0f;
    if (current.active)
        sum = read_vco_impulse(current, table);
    else
    {
        if (silent != nullptr)
            ++*silent;
        else
            current.position += 1.0f;
        if (in_order)
            return sum;
    }
    for (int back = 1; back < vco_impulse_count; ++back)
    {
        t_vco_impulse& slot = ring.slots[(ring.current - back) & vco_ring_mask];
        if (!slot.active)
            break;
        sum += read_vco_impulse(slot, table);
    }
    return sum;
}
