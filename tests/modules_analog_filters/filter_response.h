// Measuring a filter record's steady-state gain at one frequency, and the transfer functions the filters
// are built from, written out from their difference equations: a pole pair placed by ω and a damping ζ with
// a low-pass (G z^-1) or band-pass (A (1 - z^-1)) numerator.
#pragma once

#include "record_module_fixture.h"

#include <cmath>
#include <complex>
#include <vector>

constexpr double pi = 3.141592653589793;
constexpr float test_rate = 44100.0f;

struct PolePair
{
    double gain_lp;
    double gain_bp;
    double b1;
    double b2;
};

inline PolePair pole_pair(double omega, double zeta)
{
    const double r = std::exp(-zeta * omega);
    const double theta = omega * std::sqrt(1.0 - zeta * zeta);
    PolePair p{};
    p.b1 = -2.0 * r * std::cos(theta);
    p.b2 = std::exp(-2.0 * zeta * omega);
    p.gain_lp = 1.0 + p.b1 + p.b2;
    p.gain_bp = r * std::sin(theta);
    return p;
}

inline std::complex<double> unit(double f, double rate)
{
    return std::polar(1.0, -2.0 * pi * f / rate); // z^-1 at f
}

inline std::complex<double> low_pass_section(const PolePair& p, double f, double rate)
{
    const std::complex<double> z1 = unit(f, rate);
    return p.gain_lp * z1 / (1.0 + p.b1 * z1 + p.b2 * z1 * z1);
}

inline std::complex<double> band_pass_section(const PolePair& p, double f, double rate)
{
    const std::complex<double> z1 = unit(f, rate);
    return p.gain_bp * (1.0 - z1) / (1.0 + p.b1 * z1 + p.b2 * z1 * z1);
}

inline double resonance_damping(double r)
{
    return ((0.001 - r) * 0.02 + 1.0) * 0.99 + 0.0001;
}

// Drives input 1 with a unit sine at f (other inputs at 0) for 0.2 s of settling, then
// answers the amplitude of output 1 at f over 4410 samples (a whole number of periods for multiples of
// 10 Hz at 44100 Hz).
inline double measured_gain(const RecordModule& module, double f, double rate = test_rate)
{
    const int settle = 8820;
    const int measure = 4410;
    const int block = module.block();
    double s = 0.0;
    double c = 0.0;
    for (int start = 0; start < settle + measure; start += block)
    {
        std::vector<float> input(static_cast<size_t>(block));
        for (int n = 0; n < block; ++n)
            input[static_cast<size_t>(n)] = static_cast<float>(std::sin(2.0 * pi * f * (start + n) / rate));
        module.feed(1, input);
        module.process(block);
        for (int n = 0; n < block; ++n)
        {
            const int t = start + n;
            if (t < settle || t >= settle + measure)
                continue;
            const double y = module.out(1)[n];
            s += y * std::sin(2.0 * pi * f * t / rate);
            c += y * std::cos(2.0 * pi * f * t / rate);
        }
    }
    return 2.0 * std::hypot(s, c) / measure;
}

// True when every sample is a finite number outside the denormal range.
inline bool all_clean(const std::vector<float>& samples)
{
    for (float x : samples)
        if (!std::isfinite(x) || (x != 0.0f && std::fabs(x) < 1.17549435e-38f))
            return false;
    return true;
}
