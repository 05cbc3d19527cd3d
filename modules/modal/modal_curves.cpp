/*
 * Converts between positions and parameter values with pairs of inverse formulas, and clamps
 * values loaded from text. A change to one formula of a pair needs the matching change in the
 * other, or a value will read back as a different position. The loading functions take the value
 * itself, not a position, so no curve is applied to it.
 */
#include "modules/modal/modal_curves.h"

#include <algorithm>
#include <cmath>

#include "modular/records/record_helpers.h"

namespace
{
// Loaded damping and damp_freq stay where every pole stays inside the unit circle and no coefficient
// overflows: the messages reach at most 1024 /s and 3, the creation lines 4000 /s.
constexpr float most_damping = 1.0e5f;
// The curve's own value at position 0; the upper limit lies just above the 2.97 of position 127.
constexpr float least_damp_freq = -1.0f;
constexpr float most_damp_freq = 3.0f;
constexpr float most_level = 1.0e4f;
} // namespace

float modal_amplitude_from(float v)
{
    // The factor is 1/90, so position 90 gives 1 and position 127 about 1.99.
    const float root = v * 0.011111111f;
    return root * root;
}

int modal_amplitude_position(float amplitude)
{
    return record_clamped_position(std::sqrt(static_cast<double>(amplitude)) * 90.0 + 0.5);
}

float modal_damping_from(float v)
{
    // Higher positions damp less: 0 gives 1024 and 14 gives 1024 / e, about 376.7.
    return static_cast<float>(1024.0 * std::exp(-static_cast<double>(v) * 0.07142857142857142));
}

int modal_damping_position(float damping)
{
    return record_clamped_position(-14.0 * std::log(static_cast<double>(damping) / 1024.0) + 0.5);
}

float modal_damp_freq_from(float v)
{
    // Position 32 gives 0, and 0 gives -1.
    return v / 32.0f - 1.0f;
}

int modal_damp_freq_position(float damp_freq)
{
    return record_clamped_position((1.0 + damp_freq) * 32.0 + 0.5);
}

float modal_depth_from(float v)
{
    // Position 32 gives (2 - 1) / 3, about 0.333; position 0 gives exactly no depth.
    return static_cast<float>((std::exp(0.02166084939 * v) - 1.0) * 0.3333333333);
}

int modal_depth_position(float depth)
{
    return record_clamped_position(std::log(3.0000000003 * depth + 1.0) * 46.16624131377149);
}

float modal_amp_freq_from(float v)
{
    // Position 64 is the neutral 0; 127 gives about 0.98.
    return v / 64.0f - 1.0f;
}

int modal_amp_freq_position(float amp_freq)
{
    return record_clamped_position((1.0 + amp_freq) * 64.0 + 0.5);
}

float modal_loaded_damping(const std::string& text)
{
    return std::min(std::max(record_text_float(text), 0.0f), most_damping);
}

float modal_loaded_damp_freq(const std::string& text)
{
    return std::min(std::max(record_text_float(text), least_damp_freq), most_damp_freq);
}

float modal_loaded_level(const std::string& text)
{
    return std::min(std::max(record_text_float(text), -most_level), most_level);
}
