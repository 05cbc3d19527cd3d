// The one-period sine of the modulated delays: a fifth-order polynomial in the phase, 0 at 0 and 0.5,
// +-0.99984 at the quarters; cheaper than sin() and smooth enough for a modulation.
#pragma once

inline float polynomial_sine(float p)
{
    return p * (6.094263f + p * (6.094263f + p * (-85.31969f + p * (121.88526f - 48.754105f * p))));
}
