// The second-order section of the studio equalisers: six responses designed from a gain in decibels, a
// frequency, a Q and the sample rate, kept in one coefficient form (k1 = b1 - a1·b0, k2 = b2 - a2·b0) that
// needs two multiplies fewer per sample than the plain direct form.
#pragma once
#include "modular/dsp/numbers.h"

enum t_eq_response : int
{
    eq_flat = 0,
    eq_low_shelf = 1,
    eq_high_pass = 2,
    eq_peak = 3,
    eq_low_pass = 4,
    eq_high_shelf = 5,
};

struct t_eq_section
{
    float k1, k2, a1, a2, b0;
    float w1, w2;
};

// Any code outside 1..5 designs a flat section; a frequency above 0.49 times the rate is designed there.
// The state is left as it is.
void eq_section_design(t_eq_section& section, int response, float gain_db, float frequency, float q,
                       float sample_rate);

inline void eq_section_clear(t_eq_section& section)
{
    section.w1 = 0.0f;
    section.w2 = 0.0f;
}

inline float eq_section_step(t_eq_section& s, float x)
{
    // The tiny offset keeps a decaying state normal; a flat section's output stays exactly its input.
    const float w = x + dsp::anti_denormal - s.a1 * s.w1 - s.a2 * s.w2;
    const float y = s.b0 * x + s.k1 * s.w1 + s.k2 * s.w2;
    s.w2 = s.w1;
    s.w1 = w;
    return y;
}
