// What the electric piano suites share: a hand that plays the voice made by the fixture, the constants the
// voice is built from (derived here from the string model, not taken from the module), and measurements.
#pragma once

#include "record_module_fixture.h"

#include <cmath>
#include <string>
#include <vector>

enum
{
    gate_in = 1,
    pitch_in = 2,
    velocity_in = 3,
    damper_in = 4,
    force_in = 5,
};

constexpr double sr = 44100.0;
constexpr double pi = 3.141592653589793;
const std::string voice_line = "44100 512 ep";

// Angular frequency of a one-mode string of length L, tension 100, density 0.01: (pi / L) sqrt(T / rho).
inline double string_omega(double length)
{
    return pi / length * std::sqrt(100.0 / 0.01);
}
const double tone_omega = string_omega(0.1911169); // 261.62 Hz at pitch 0
constexpr double tine_omega = 12081.971;           // 1922.91 Hz at pitch 0

// Parameter ids used by the tests.
enum
{
    release_time_id = 1,
    tone_damping_id = 2,
    tone_amp_id = 3,
    tine_damping_id = 4,
    tine_amp_id = 6,
    tine_balance_id = 7,
    noise_damping_id = 9,
    noise_amp_id = 11,
    distance_id = 13,
    amp_in_id = 14,
    amp_out_id = 15,
    amp_out_kbd_id = 16,
    model_id = 17,
    stiffness_vel_id = 19,
    force_id = 20,
    damper_strength_id = 24,
    damper_balance_id = 25,
};

// Only the tone mode sounds, through a pickup kept in its nearly linear range.
inline void tone_only(const RecordModule& piano)
{
    piano.setValue(tine_amp_id, 0.0f);
    piano.setValue(noise_amp_id, 0.0f);
    piano.setValue(amp_in_id, 0.01f);
}

// Key down at `pitch`, velocity input `velocity`, for `frames` samples (from a gate that was low).
inline std::vector<float> hold_key(const RecordModule& piano, float pitch, int frames, float velocity = 0.0f)
{
    piano.fill(gate_in, 1.0f);
    piano.fill(pitch_in, pitch);
    piano.fill(velocity_in, velocity);
    return piano.run(1, frames);
}

inline std::vector<float> let_go(const RecordModule& piano, int frames)
{
    piano.fill(gate_in, 0.0f);
    return piano.run(1, frames);
}

inline double rms(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// No NaN, infinity or denormal.
inline bool clean_samples(const std::vector<float>& x)
{
    for (float v : x)
        if (!std::isfinite(v) || (v != 0.0f && std::fabs(v) < 1.17549435e-38f))
            return false;
    return true;
}

// Magnitude of the component at `hz` in x[from, from + n), Hann-windowed.
inline double magnitude_at(const std::vector<float>& x, size_t from, size_t n, double hz)
{
    const double w = 2.0 * pi * hz / sr;
    double re = 0.0;
    double im = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double window =
            0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(n));
        const double v = window * x[from + i];
        re += v * std::cos(w * static_cast<double>(i));
        im -= v * std::sin(w * static_cast<double>(i));
    }
    return std::sqrt(re * re + im * im) * 4.0 / static_cast<double>(n);
}

// The frequency of the strongest component within 3 % of `near_hz`: a half-bin scan, then a golden-section
// search inside the best half bin.
inline double peak_frequency(const std::vector<float>& x, size_t from, size_t n, double near_hz)
{
    const double bin = sr / static_cast<double>(n);
    double best = near_hz;
    double best_value = -1.0;
    for (double f = near_hz * 0.97; f <= near_hz * 1.03; f += bin * 0.25)
    {
        const double m = magnitude_at(x, from, n, f);
        if (m > best_value)
        {
            best_value = m;
            best = f;
        }
    }
    double lo = best - bin * 0.25;
    double hi = best + bin * 0.25;
    const double ratio = 0.6180339887498949;
    for (int k = 0; k < 40; ++k)
    {
        const double a = hi - ratio * (hi - lo);
        const double b = lo + ratio * (hi - lo);
        if (magnitude_at(x, from, n, a) > magnitude_at(x, from, n, b))
            hi = b;
        else
            lo = a;
    }
    return 0.5 * (lo + hi);
}

inline double cents(double measured, double expected)
{
    return 1200.0 * std::log2(measured / expected);
}

// The first frame at or after `from` whose output is not 0; x.size() when none.
inline size_t first_sound(const std::vector<float>& x, size_t from = 0)
{
    for (size_t i = from; i < x.size(); ++i)
        if (x[i] != 0.0f)
            return i;
    return x.size();
}
