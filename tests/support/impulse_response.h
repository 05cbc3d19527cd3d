// Measuring a one-input record module's response: its complex response at a frequency from an impulse
// response, and the response a biquad's formula gives, for checking filters at known frequencies.
#pragma once

#include <cmath>
#include <complex>
#include <vector>

#include "record_module_fixture.h"

inline constexpr double pi = 3.14159265358979323846;

// The DFT of `x` at `hz`, as a complex amplitude.
inline std::complex<double> tone_of(const float* x, int frames, double hz, double rate)
{
    std::complex<double> sum = 0.0;
    for (int n = 0; n < frames; ++n)
        sum += double(x[n]) * std::polar(1.0, -2 * pi * hz / rate * n);
    return sum;
}

// The response at `hz` from an impulse response as long as the fixture's block; the response must have
// died away by then. Output `port` is read.
inline std::complex<double> impulse_response_at(const RecordModule& module, double hz, double rate,
                                                int port = 1)
{
    std::vector<float> x(module.block(), 0.0f);
    x[0] = 1.0f;
    module.feed(1, x);
    module.process(module.block());
    return tone_of(module.out(port), module.block(), hz, rate);
}

inline double measured_gain(const RecordModule& module, double hz, double rate, int port = 1)
{
    return std::abs(impulse_response_at(module, hz, rate, port));
}

// A biquad b0 + b1 z^-1 + b2 z^-2 over a0 + a1 z^-1 + a2 z^-2, as the formulas write it.
struct Biquad
{
    double b0, b1, b2, a0, a1, a2;

    std::complex<double> at(double hz, double rate) const
    {
        const std::complex<double> z1 = std::polar(1.0, -2 * pi * hz / rate);
        const std::complex<double> z2 = z1 * z1;
        return (b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2);
    }
};

inline std::vector<float> sine(int frames, double hz, double rate, double amplitude)
{
    std::vector<float> x(frames);
    for (int n = 0; n < frames; ++n)
        x[n] = float(amplitude * std::sin(2 * pi * hz / rate * n));
    return x;
}
