// The cheap pitch exponential and sine of the analog voice modules. Oscillator, amplifier, LFOs and vibrato
// all use these two so that their tunings and waveforms agree to the last bit: `fastexp2` is a power of two
// through a cubic in the fraction, `fastsine` a quintic through the zeros of one sine cycle.
#pragma once

#include "modular/dsp/fast_exp2.h"

// 2^x: 2^floor(x) * (1 + t + t^2 (0.5 + 0.200064 t)) with t = frac(x) * ln 2.
inline float fastexp2(float x)
{
    return fast_exp2(x);
}

// About sin(2 pi x) for x in [0, 1): zeros at 0, 0.5 and 1, peak near 1 at 0.25.
inline float fastsine(float x)
{
    const float x3 = x * x * x;
    const float x4 = x3 * x;
    return 121.88526f * x4 + -85.31969f * x3 + x * (-48.754105f * x4 + 6.094263f * (x + 1.0f));
}
