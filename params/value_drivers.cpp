/*
 * Converts between MIDI position and normalised position for each curve. Either direction stores
 * both coordinates in the driver: the one given is kept as it came, the other is computed from it.
 * The inverse direction yields whole positions, so a fractional position does not survive a round
 * trip.
 */
#include "params/value_drivers.h"

#include <cmath>

namespace
{

constexpr float inverse127 = static_cast<float>(1.0 / 127.0);
constexpr float inverse127Squared = static_cast<float>(1.0 / (127.0 * 127.0));
constexpr float inverse127Cubed = static_cast<float>(1.0 / (127.0 * 127.0 * 127.0));
constexpr float inverse127Fourth = static_cast<float>(1.0 / (127.0 * 127.0 * 127.0 * 127.0));

// The MIDI position of a curve: the offset before truncation is 0.4, not 0.5.
float whole_position(float scaled)
{
    // For example, 10.5 becomes 10 and 10.7 becomes 11.
    return std::trunc(scaled + 0.4f);
}

// Roots and logarithms have no answer below zero; a position under the bottom of the range counts as 0.
float non_negative(float x)
{
    // NaN fails the comparison and so becomes 0 as well.
    return x > 0.0f ? x : 0.0f;
}

float linear_forward(float m)
{
    // Plain scaling would put position 64 at about 0.504; the snap makes it exactly half.
    if (m >= 63.9999f && m < 64.0001f)
        return 0.5f;
    return m * inverse127;
}

float linear_inverse(float x)
{
    // Without this window 0.5 would scale to 63.5 and truncate to 63 instead of 64.
    if (x > 0.49999f && x < 0.50001f)
        return 64.0f;
    return whole_position(127.0f * x);
}

bool in_centre_step(float m)
{
    // Everything from 64 up to, but not including, 65 counts as the centre, a wider step than the
    // linear curve's narrow window.
    return std::trunc(m) == 64.0f;
}

} // namespace

float LinearDriver::setMidiValue(float m)
{
    midiPosition = m;
    normalized = linear_forward(m);
    return normalized;
}

float LinearDriver::setNormalized(float x)
{
    normalized = x;
    midiPosition = linear_inverse(x);
    return midiPosition;
}

float SquareDriver::setMidiValue(float m)
{
    midiPosition = m;
    normalized = in_centre_step(m) ? 0.25f : m * m * inverse127Squared;
    return normalized;
}

float SquareDriver::setNormalized(float x)
{
    normalized = x;
    if (x > 0.24999f && x < 0.25001f)
        midiPosition = 64.0f;
    else
        midiPosition =
            static_cast<float>(std::trunc(127.0 * std::sqrt(static_cast<double>(non_negative(x))) + 0.4));
    return midiPosition;
}

float CubeDriver::setMidiValue(float m)
{
    midiPosition = m;
    normalized = in_centre_step(m) ? 0.125f : m * m * m * inverse127Cubed;
    return normalized;
}

float CubeDriver::setNormalized(float x)
{
    normalized = x;
    if (x > 0.12499f && x < 0.12501f)
    {
        midiPosition = 64.0f;
        return midiPosition;
    }
    const float root = static_cast<float>(std::pow(static_cast<double>(non_negative(x)), 1.0 / 3.0));
    midiPosition = whole_position(127.0f * root);
    return midiPosition;
}

float QuadDriver::setMidiValue(float m)
{
    midiPosition = m;
    normalized = in_centre_step(m) ? 0.0625f : m * m * m * m * inverse127Fourth;
    return normalized;
}

float QuadDriver::setNormalized(float x)
{
    normalized = x;
    if (x > 0.062499f && x < 0.062501f)
    {
        midiPosition = 64.0f;
        return midiPosition;
    }
    const float root = static_cast<float>(std::sqrt(std::sqrt(static_cast<double>(non_negative(x)))));
    midiPosition = whole_position(127.0f * root);
    return midiPosition;
}

void ExponentialDriver::init(float min, float max)
{
    ratio = max / min;
    logRatio = static_cast<float>(std::log(static_cast<double>(ratio)));
    // Equal bounds give a logarithm of 0, a zero bound an infinite one or NaN, and opposite signs
    // NaN. A zero `logRatio` then serves as the flag that `isLinear` tests.
    if (!std::isfinite(logRatio) || !(ratio > 0.0f) || logRatio == 0.0f)
    {
        ratio = 1.0f;
        logRatio = 0.0f;
    }
}

float ExponentialDriver::setMidiValue(float m)
{
    midiPosition = m;
    if (isLinear())
    {
        normalized = m * inverse127;
        return normalized;
    }
    const float power = static_cast<float>(std::exp(static_cast<double>(m * logRatio / 127.0f)));
    // Scaled so that min + normalized * range equals min * power. For 10 to 1000, position 63.5
    // gives power 10 and normalized 9/99, hence the value 100.
    normalized = (power - 1.0f) / (ratio - 1.0f);
    return normalized;
}

float ExponentialDriver::setNormalized(float x)
{
    normalized = x;
    if (isLinear())
    {
        midiPosition = whole_position(127.0f * x);
        return midiPosition;
    }
    // Clamps the working copy alone; `normalized` keeps the x it was given.
    x = non_negative(x);
    float growth = ratio * x - x + 1.0f;
    // A falling range runs out of logarithm past its far end; stop there.
    if (!(growth > 0.0f))
        growth = ratio;
    // With ratio 0.1 and x = 2, growth comes out as -0.8, is replaced by 0.1 and gives position
    // 127.
    const float log = static_cast<float>(std::log(static_cast<double>(growth)));
    midiPosition = whole_position(log * 127.0f / logRatio);
    return midiPosition;
}
