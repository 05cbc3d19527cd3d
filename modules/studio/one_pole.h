// The first-order low-pass that the studio dynamics types smooth their envelopes with, designed by the
// bilinear transform from the tangent of half its corner angle, and run in a form whose state can be
// rescaled when the envelope switches between attack and release coefficients.
#pragma once

#include <algorithm>
#include <cmath>

struct t_studio_one_pole
{
    float c;  // b0 - a1·b0
    float a1; // the feedback coefficient
    float b0;
};

// Beyond a quarter of the rate the pole turns negative and the envelope would ring; far beyond, the
// tangent leaves its branch. Below the lowest angle a1 would round to -1 in single precision, and the
// state rescaling divides by 1 + a1. Any rate and any time thus give a smooth, stable filter.
inline t_studio_one_pole one_pole_design(double half_angle)
{
    constexpr double quarter_turn = 0.7853981633974483;
    const double angle =
        std::isfinite(half_angle) ? std::min(std::max(half_angle, 1e-7), quarter_turn) : quarter_turn;
    const double k = std::tan(angle);
    const float a1 = static_cast<float>((k - 1.0) / (k + 1.0));
    // k/(k + 1) is (1 + a1)/2: taken from the rounded a1, the gain at DC stays 1 even for the slowest
    // corners, where 1 + a1 is tiny and its rounding would otherwise shift the level the envelope settles at.
    const float b0 = (1.0f + a1) * 0.5f;
    return {b0 - a1 * b0, a1, b0};
}
