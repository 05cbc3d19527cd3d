// The resonator the second-order filters share: a pole pair placed from an angular frequency per sample ω
// and a damping ζ, with a low-pass (gain G, unity at zero frequency) or band-pass (gain A, zero at zero
// frequency) numerator, and the linear glides along which settings move to new values, one step per
// coefficient update.
#pragma once

#include <cmath>
#include <limits>

#include "modular/dsp/numbers.h"
#include "params/smooth_var.h"

// Every glide takes this many coefficient updates.
constexpr int glide_length = 100;
// Coefficients are recomputed at every 12th sample: the countdown runs from this value to below 0.
constexpr int update_countdown_start = 10;
// At a damping of 1 the pole pair stops resonating (and the band-pass gain is 0); above it the pole angle
// has no real value. Dampings are held within the range the message scale gives.
constexpr float lowest_damping = 0.0001f;
constexpr float highest_damping = 0.9901f;
// The modulated and the band-pass block frequencies stop at 0.9π.
constexpr float highest_omega = 0.9f * dsp::pi_f;

// Counts the update countdown on by one sample; true at the samples where the coefficients are updated.
inline bool update_due(int& countdown)
{
    if (countdown >= 0)
    {
        --countdown;
        return false;
    }
    countdown = update_countdown_start;
    return true;
}

// Resonance R of a creation line as a damping, in single precision.
inline float damping_from_resonance(float r)
{
    return ((0.001f - r) * 0.02f + 1.0f) * 0.99f + 0.0001f;
}

// Position 0..127 of the "Resonance" message as a damping: 0.9901 at 0, 0.0001 at 127.
inline float damping_from_position(float v)
{
    const float open = 1.0f - v * 0.007874016f;
    return open * open * 0.99f + 0.0001f;
}

inline float held_damping(float zeta)
{
    if (!(zeta > lowest_damping))
        return lowest_damping;
    return zeta < highest_damping ? zeta : highest_damping;
}

// A filter's state beyond this has left any ringing a legal setting gives (the held section limits below),
// and it is still far enough from the float limit that the samples up to the next check cannot overflow;
// the state starts again from rest.
constexpr float state_limit = 1e18f;

inline void settle_state(float& a, float& b)
{
    if (!(std::fabs(a) + std::fabs(b) <= state_limit))
        a = b = 0.0f;
}

// The loudest a steady legal setting rings: with the input within +-1 and the damping at its lowest, the
// sum of the magnitudes of the impulse response (the most the output can reach) is at most 2.8e4 for one
// low-pass section (at the top cutoff, 0.9 pi), 6.3e8 for the two of `vlowpass4` (there too), 6.4e3 for one
// band-pass section and 3.2e7 for the two of `bandpass2` (both at the lowest centres). Each limit stands
// 2 to 3.4 times above its level: only coefficients moved every update on a nearly undamped section, which
// pumps the ringing up, get past it.
constexpr float low_pass_ringing_limit = 65536.0f;
constexpr float low_pass_pair_ringing_limit = 2147483648.0f;
constexpr float band_pass_ringing_limit = 16384.0f;
constexpr float band_pass_pair_ringing_limit = 67108864.0f;

// A section's new output `y`, held at `limit`: past it the output and the section's previous output `y1`
// are scaled back together, so the ringing goes on at the limit rather than dropping to rest (which would
// click); a non-finite output starts the section again from rest. One compare in the common path.
inline float held_ringing(float y, float& y1, float limit)
{
    const float magnitude = std::fabs(y);
    if (magnitude <= limit)
        return y;
    if (!(magnitude <= std::numeric_limits<float>::max()))
    {
        y1 = 0.0f;
        return 0.0f;
    }
    const float scale = limit / magnitude;
    y1 *= scale;
    return y * scale;
}

struct t_pole_pair
{
    float gain; // G for a low-pass section, A for a band-pass section
    float b1;
    float b2;
};

// Far above any cutoff a message can reach at any rate; an infinite ω would leave the pole angle without a
// cosine.
constexpr double largest_omega = 1e9;

// A negative frequency would place the poles outside the unit circle; it holds at 0.
inline t_pole_pair resonator_coefficients(float omega, float zeta, bool band_pass)
{
    const double w = omega > 0.0f ? std::fmin(omega, largest_omega) : 0.0;
    const double z = held_damping(zeta);
    const double r = std::exp(-z * w);
    const double theta = w * std::sqrt(1.0 - z * z);
    t_pole_pair pair{};
    pair.b1 = static_cast<float>(-2.0 * r * std::cos(theta));
    pair.b2 = static_cast<float>(std::exp(-2.0 * z * w));
    if (band_pass)
        pair.gain = static_cast<float>(r * std::cos(dsp::half_pi - theta));
    else
        pair.gain = 1.0f + pair.b1 + pair.b2;
    return pair;
}
