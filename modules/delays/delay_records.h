// What the plain records of the delays family share beyond the module library's record helpers: the
// three-point read of a ring at a fractional position, the denormal guard of recirculating paths, and the
// rate slot of the types that only keep their rate.
#pragma once

#include <cmath>

#include "modular/dsp/numbers.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"

// Quadratic Lagrange weights at nodes 0, 1, 2 for 64 fractional steps, taken at a = step/64 + 0.5.
struct t_lagrange_row
{
    float w0, w1, w2;
};
constexpr int lagrange_steps = 64;
const t_lagrange_row* lagrange_table();

// A finite value, or `fallback` when it is not.
inline float delay_finite(float value, float fallback = 0.0f)
{
    return std::isfinite(value) ? value : fallback;
}
