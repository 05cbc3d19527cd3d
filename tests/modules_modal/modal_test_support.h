// What the modal suites share: a single mode computed from the resonator's published formulas, the
// magnitude spectrum of a response, and checks that a signal stays finite and out of denormal numbers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "spectrum.h"

namespace modal_test
{
constexpr double pi = 3.141592653589793;

// The coefficients of one mode at `frequency` rad/sample with damping `per_sample`, pitch factor e and
// damper factor s: the bilinear resonator with its gain over the excitation difference x[n] - x[n-2].
struct Mode
{
    double b;
    double a1;
    double a2;
};

inline Mode mode_for(double frequency, double per_sample, double gain, double e, double s,
                     double numerator_divisor = 1.0)
{
    const double f = frequency * e;
    const double k = 2.0 * std::tan(0.5 * f) / f;
    const double g = 4.0 * std::pow(k, 4) * s * per_sample;
    const double q = (f * k) * (f * k);
    const double d = 1.0 / (g + 4.0 + q);
    return {2.0 * e * gain * d / numerator_divisor, 2.0 * (q - 4.0) * d, (4.0 + q - g) * d};
}

// y[n] = b (x[n] - x[n-2]) - a1 y[n-1] - a2 y[n-2] for the excitation x.
inline std::vector<double> mode_response(const Mode& m, const std::vector<double>& x)
{
    std::vector<double> y(x.size());
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (size_t n = 0; n < x.size(); ++n)
    {
        y[n] = m.b * (x[n] - x2) - m.a1 * y1 - m.a2 * y2;
        x2 = x1;
        x1 = x[n];
        y2 = y1;
        y1 = y[n];
    }
    return y;
}

inline std::vector<double> impulse(size_t length)
{
    std::vector<double> x(length, 0.0);
    x[0] = 1.0;
    return x;
}

// Magnitudes of the first half of a Hann-windowed FFT of the first power-of-two samples.
inline std::vector<double> magnitudes(const std::vector<float>& signal, size_t size)
{
    std::vector<std::complex<double>> a(size);
    for (size_t n = 0; n < size && n < signal.size(); ++n)
        a[n] = signal[n] * (0.5 - 0.5 * std::cos(2.0 * pi * n / size));
    fft(a);
    std::vector<double> m(size / 2);
    for (size_t k = 0; k < m.size(); ++k)
        m[k] = std::abs(a[k]);
    return m;
}

// The bin's frequency in Hz.
inline double bin_hz(size_t bin, size_t size, double rate)
{
    return bin * rate / size;
}

// Whether the spectrum has a local maximum within `tolerance` Hz of hz, higher than `floor`.
inline bool has_peak(const std::vector<double>& m, size_t size, double rate, double hz, double tolerance,
                     double floor)
{
    for (size_t k = 1; k + 1 < m.size(); ++k)
        if (std::fabs(bin_hz(k, size, rate) - hz) <= tolerance && m[k] >= m[k - 1] && m[k] >= m[k + 1] &&
            m[k] > floor)
            return true;
    return false;
}

inline double largest(const std::vector<double>& m)
{
    double top = 0.0;
    for (double v : m)
        top = std::max(top, v);
    return top;
}

// The number saved under `key` in a patch text body; NaN when there is none.
inline double saved_value(const std::string& body, const std::string& key)
{
    std::istringstream in(body);
    std::string name;
    double value = 0.0;
    while (in >> name >> value)
        if (name == key)
            return value;
    return std::nan("");
}

// A trigger that rises at each of `rises` and falls `held` samples later.
inline std::vector<float> gate(int frames, const std::vector<int>& rises, int held)
{
    std::vector<float> g(frames, 0.0f);
    for (int rise : rises)
        std::fill(g.begin() + rise, g.begin() + std::min(frames, rise + held), 1.0f);
    return g;
}

// Every sample finite, and none a denormal number.
inline void expect_clean(const std::vector<float>& signal)
{
    for (size_t n = 0; n < signal.size(); ++n)
    {
        ASSERT_TRUE(std::isfinite(signal[n])) << "sample " << n;
        ASSERT_TRUE(signal[n] == 0.0f || std::fabs(signal[n]) >= FLT_MIN) << "denormal at sample " << n;
    }
}
} // namespace modal_test
