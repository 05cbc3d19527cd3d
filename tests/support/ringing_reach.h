// The loudest ringing the resonant filters and the modal banks give at a steady legal setting, worked out
// from their difference equations: the sum of the magnitudes of the impulse response, the most the output
// can reach for an input within +-1. Coefficients are placed by the formulas and kept in single precision,
// as the modules keep them; the recursion runs in double.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace ringing_reach
{
constexpr double pi = 3.141592653589793;
// The lowest damping a resonance message gives the filters, and the highest cutoff they run at.
constexpr double lowest_filter_damping = 0.0001;
constexpr double highest_filter_omega = 0.9 * pi;
// The lowest damping (per second) a decay message gives a modal bank: 1024 e^(-127/14).
inline double lowest_mode_damping()
{
    return 1024.0 * std::exp(-127.0 / 14.0);
}
constexpr int most_modes = 50;
constexpr double largest_mode_gain = 1.0 / 3.0;

// A filter section's coefficients from ω and ζ: the pole pair r = e^(-ζω), θ = ω sqrt(1 - ζ^2), and the
// low-pass gain G = 1 + b1 + b2 or the band-pass gain A = r sin θ.
struct Section
{
    double gain, b1, b2;
};

inline Section section(double omega, double zeta, bool band_pass)
{
    const double r = std::exp(-zeta * omega);
    const double theta = omega * std::sqrt(1.0 - zeta * zeta);
    Section c{};
    c.b1 = static_cast<float>(-2.0 * r * std::cos(theta));
    c.b2 = static_cast<float>(std::exp(-2.0 * zeta * omega));
    c.gain = band_pass ? static_cast<float>(r * std::cos(pi / 2.0 - theta))
                       : static_cast<float>(1.0f + static_cast<float>(c.b1) + static_cast<float>(c.b2));
    return c;
}

// One or two sections of a pole pair at ω and ζ in a row, low-pass (G z^-1) or band-pass (A (1 - z^-1)).
inline double resonator_reach(double omega, double zeta, bool band_pass, int sections)
{
    const Section c = section(omega, zeta, band_pass);
    const double gain = c.gain, b1 = c.b1, b2 = c.b2;
    const long frames = static_cast<long>(std::min(25.0 / (1.0 - std::sqrt(b2)), 5e7));
    double x1[2] = {0.0, 0.0}, y1[2] = {0.0, 0.0}, y2[2] = {0.0, 0.0}, reach = 0.0;
    for (long n = 0; n < frames; ++n)
    {
        double x = n == 0 ? 1.0 : 0.0;
        for (int k = 0; k < sections; ++k)
        {
            const double y = (band_pass ? gain * (x - x1[k]) : gain * x1[k]) - b1 * y1[k] - b2 * y2[k];
            x1[k] = x;
            y2[k] = y1[k];
            y1[k] = y;
            x = y;
        }
        reach += std::fabs(x);
    }
    return reach;
}

// The most over the cutoffs a filter runs at, at the lowest damping: the low-pass peaks at the top
// cutoff, the band-pass at the lowest centres.
inline double loudest_filter_ringing(bool band_pass, int sections)
{
    double loudest = 0.0;
    for (double omega : {0.02, 0.1, 0.5, 1.5, 2.5, highest_filter_omega})
        loudest = std::max(loudest, resonator_reach(omega, lowest_filter_damping, band_pass, sections));
    return loudest;
}

// One unpitched mode of a bank at `omega` radians per sample, the damper open and damp_freq 0, in the
// block form (y = b (x[n] - x[n-2]) - a1 y1 - a2 y2, a bilinear design) or the per-sample form
// (y = sin(F) r gain x - a1 y1 - a2 y2, r = 2^(-damping per sample)).
inline double mode_reach(double omega, double damping, double rate, double gain, bool per_sample)
{
    const double d = damping / rate;
    double b0 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    if (per_sample)
    {
        const double r = std::exp2(-d);
        b0 = static_cast<float>(std::sin(omega) * r * gain);
        a1 = static_cast<float>(-2.0 * std::cos(omega) * r);
        a2 = static_cast<float>(r * r);
    }
    else
    {
        const double k = 2.0 * std::tan(0.5 * omega) / omega;
        const double g = 4.0 * std::pow(k, 4.0) * d;
        const double q = (omega * k) * (omega * k);
        const double w = 1.0 / (g + 4.0 + q);
        b0 = static_cast<float>(2.0 * gain * w);
        b2 = -b0;
        a1 = static_cast<float>(2.0 * (q - 4.0) * w);
        a2 = static_cast<float>((4.0 + q - g) * w);
    }
    const long frames = static_cast<long>(std::min(25.0 / (1.0 - std::sqrt(a2)), 2e8));
    double y1 = 0.0, y2 = 0.0, reach = 0.0;
    for (long n = 0; n < frames; ++n)
    {
        const double y = (n == 0 ? b0 : 0.0) + (n == 2 ? b2 : 0.0) - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        reach += std::fabs(y);
    }
    return reach;
}

// The most a bank's modes reach together at `rate`: every mode at the largest gain, the lowest damping.
inline double loudest_mode_bank_ringing(double rate)
{
    const double omega = 2.0 * pi * 1000.0 / rate;
    const double damping = lowest_mode_damping();
    return most_modes * std::max(mode_reach(omega, damping, rate, largest_mode_gain, false),
                                 mode_reach(omega, damping, rate, largest_mode_gain, true));
}

// What a module played against what its recursion gives, from `from` on: no sample of it exactly 0 (a
// section restarted from rest), and in every window of `window` samples its peak within 1 dB of the
// recursion's. Empty when it holds, else the first fault.
inline std::string held_level_fault(const std::vector<float>& heard, const std::vector<double>& expected,
                                    size_t from, size_t window)
{
    if (heard.size() != expected.size())
        return "lengths differ";
    for (size_t n = from; n < heard.size(); ++n)
        if (heard[n] == 0.0f)
            return "zeroed at sample " + std::to_string(n);
    for (size_t start = from; start + window <= heard.size(); start += window)
    {
        double heard_peak = 0.0, expected_peak = 0.0;
        for (size_t n = start; n < start + window; ++n)
        {
            heard_peak = std::max(heard_peak, std::fabs(static_cast<double>(heard[n])));
            expected_peak = std::max(expected_peak, std::fabs(expected[n]));
        }
        const double db = 20.0 * std::log10(heard_peak / expected_peak);
        if (!(std::fabs(db) <= 1.0))
            return "peak " + std::to_string(heard_peak) + " against " + std::to_string(expected_peak) +
                   " from sample " + std::to_string(start);
    }
    return "";
}
} // namespace ringing_reach
