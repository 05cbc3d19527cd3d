// What the plug-in instrument tests measure of a rendered channel at 44.1 kHz: the level of one partial and
// the RMS level.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace tone_measures
{
constexpr double rate = 44100.0;
constexpr double pi = 3.14159265358979323846;

inline int64_t frames(double seconds)
{
    return static_cast<int64_t>(seconds * rate);
}

// Magnitude of the component at `hz`, Hann-windowed (Goertzel), scaled to the sine's amplitude.
inline double magnitude_at(const std::vector<float>& x, double hz)
{
    const double c = 2.0 * std::cos(2.0 * pi * hz / rate);
    const double n = static_cast<double>(x.size());
    double s1 = 0.0;
    double s2 = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double s0 = (0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / n)) * x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2) * 4.0 / n;
}

inline double rms(const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}
} // namespace tone_measures
