#include "modules/modal/mallet_common.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/numbers.h"

namespace
{
// Below it the corner would be 0 or negative and the stages would divide by zero; above it they lose
// every digit of the pulse.
constexpr float least_stiffness = 1.0e-3f;
constexpr float most_stiffness = 1.0e7f;
constexpr double most_corner = 1.0e12;
constexpr float most_strength_octaves = 64.0f;
} // namespace

float mallet_held_stiffness(float stiffness)
{
    if (!(stiffness >= least_stiffness))
        return least_stiffness;
    return std::min(stiffness, most_stiffness);
}

float mallet_strike_corner(float stiffness, float exponent)
{
    const double corner = static_cast<double>(stiffness) * dsp::two_pi * fast_exp2(exponent);
    return static_cast<float>(std::min(corner, most_corner));
}

float mallet_log2_rate(float rate)
{
    return static_cast<float>(std::log(static_cast<double>(rate)) * 1.4426950408889634);
}

float mallet_strength_factor(float exponent)
{
    return fast_exp2(std::min(std::max(exponent, -most_strength_octaves), most_strength_octaves));
}
