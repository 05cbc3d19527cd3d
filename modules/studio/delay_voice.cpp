#include "modules/studio/delay_voice.h"

#include <cmath>

namespace
{
constexpr int interpolation_steps = 64;

struct t_interpolation_row
{
    float c0, c1, c2;
};

// Quadratic Lagrange weights for samples 0, 1 and 2 behind, taken between 0.5 and 1.5 samples.
struct t_interpolation_table
{
    t_interpolation_row rows[interpolation_steps];
    t_interpolation_table()
    {
        for (int i = 0; i < interpolation_steps; ++i)
        {
            const float x = 0.5f + static_cast<float>(i) * 0.015625f;
            rows[i] = {(x - 2.0f) * (x - 1.0f) * 0.5f, (2.0f - x) * x, x * 0.5f * (x - 1.0f)};
        }
    }
};

const t_interpolation_row& row(int fraction)
{
    // Filled once, before the first record is made; every record reads it.
    static const t_interpolation_table table;
    return table.rows[fraction];
}
// Made as the library loads: a fork while another thread made it at first use would leave the child waiting
// for ever at its guard.
[[maybe_unused]] const t_interpolation_row& rows_at_load = row(0);

void take_row(t_delay_voice& voice, int fraction)
{
    voice.fraction = fraction;
    const t_interpolation_row& r = row(fraction);
    voice.c0 = r.c0;
    voice.c1 = r.c1;
    voice.c2 = r.c2;
}

void follow_fraction(t_delay_voice& voice, float target, int whole)
{
    const int fraction = static_cast<int>((target - static_cast<float>(whole)) * interpolation_steps);
    if (fraction != voice.fraction && fraction >= 0 && fraction < interpolation_steps)
        take_row(voice, fraction);
}

float held(float target)
{
    // Also a target that is not a number rests at the shortest delay.
    return target > delay_voice_shortest_delay
               ? (target < delay_voice_longest_delay ? target : delay_voice_longest_delay)
               : delay_voice_shortest_delay;
}
} // namespace

void delay_voice_start(t_delay_voice& voice, float delay, int32_t write)
{
    const float d = held(delay);
    voice.delay = static_cast<int32_t>(d);
    take_row(voice, static_cast<int>((d - static_cast<float>(voice.delay)) * interpolation_steps));
    voice.read = (write - voice.delay) & delay_voice_ring_mask;
    delay_voice_silence(voice);
}

float delay_voice_read(t_delay_voice& voice, const float* ring, float target)
{
    const float t = held(target);
    const int32_t n = static_cast<int32_t>(t);
    const int32_t p = voice.delay;
    if (n == p)
    {
        follow_fraction(voice, t, n);
        voice.s2 = voice.s1;
        voice.s1 = voice.s0;
        voice.s0 = ring[voice.read];
        voice.read = (voice.read + 1) & delay_voice_ring_mask;
    }
    else if (n < p)
    {
        // Shorter: skip one sample.
        voice.delay = p - 1;
        if (n == p - 1)
            follow_fraction(voice, t, n);
        voice.s2 = voice.s0;
        voice.s1 = ring[voice.read];
        voice.s0 = ring[(voice.read + 1) & delay_voice_ring_mask];
        voice.read = (voice.read + 2) & delay_voice_ring_mask;
    }
    else
    {
        // Longer: read the same place again, the history stays.
        voice.delay = p + 1;
        if (n == p + 1)
            follow_fraction(voice, t, n);
    }
    return voice.c0 * voice.s0 + voice.c1 * voice.s1 + voice.c2 * voice.s2;
}

t_mix_gains delay_mix_gains(float mix)
{
    const double m = mix * 1.5707963;
    return {static_cast<float>(std::cos(m)), static_cast<float>(std::sin(m))};
}
