// What the string suites share: a hand that plays a record made by the fixture, and the measurements
// taken from what the string answers.
#pragma once

#include "modules/strings/guitar_string_model.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <cmath>
#include <vector>

// Input ports of both guitar strings.
enum
{
    palm_mute_in = 1,
    left_hand_in = 2,
    right_hand_in = 3,
    hammer_in = 4,
    fret_pitch_in = 5,
    bend_in = 6,
    velocity_in = 7,
    palm_corner_in = 8,
};

// Holds the finger down at `pitch` (octaves above middle C), palm mute off, no bend, neutral velocity.
inline void hold_note(const RecordModule& string, float pitch)
{
    string.fill(palm_mute_in, 1.0f);
    string.fill(left_hand_in, 1.0f);
    string.fill(right_hand_in, 0.0f);
    string.fill(hammer_in, 0.0f);
    string.fill(fret_pitch_in, pitch);
    string.fill(bend_in, 0.0f);
    string.fill(velocity_in, 0.5f);
}

// Lets the finger settle, plucks on the first frame of the next block and answers `frames` samples of output
// `port` from the pluck on.
inline std::vector<float> pluck(const RecordModule& string, float pitch, int frames, int port = 1)
{
    hold_note(string, pitch);
    string.run(port, 4096);
    string.fill(right_hand_in, 1.0f);
    return string.run(port, frames);
}

// The period in samples whose autocorrelation is strongest between lo and hi lags, refined by a parabola.
inline double strongest_period(const std::vector<float>& x, size_t start, size_t length, int lo, int hi)
{
    auto correlation = [&](int lag)
    {
        double sum = 0.0;
        double e1 = 0.0;
        double e2 = 0.0;
        for (size_t i = start; i < start + length; ++i)
        {
            sum += static_cast<double>(x[i]) * x[i + lag];
            e1 += static_cast<double>(x[i]) * x[i];
            e2 += static_cast<double>(x[i + lag]) * x[i + lag];
        }
        return e1 > 0.0 && e2 > 0.0 ? sum / std::sqrt(e1 * e2) : 0.0;
    };
    int best = lo;
    double best_value = -2.0;
    for (int lag = lo; lag <= hi; ++lag)
    {
        const double c = correlation(lag);
        if (c > best_value)
        {
            best_value = c;
            best = lag;
        }
    }
    const double a = correlation(best - 1);
    const double b = best_value;
    const double c = correlation(best + 1);
    const double denominator = a - 2.0 * b + c;
    return best + (denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0);
}

// Cents between a measured and an expected frequency.
inline double cents(double measured, double expected)
{
    return 1200.0 * std::log2(measured / expected);
}

inline bool clean_samples(const std::vector<float>& x)
{
    for (float v : x)
        if (!std::isfinite(v) || (v != 0.0f && std::fabs(v) < 1.17549435e-38f))
            return false;
    return true;
}

inline t_guitar_string* model(const RecordModule& string)
{
    return reinterpret_cast<t_guitar_string*>(string.record());
}

// The get slot's integer answer for `id`.
inline int answer(const RecordModule& string, int id)
{
    t_message reply{};
    EXPECT_TRUE(string.get(id, reply)) << id;
    EXPECT_EQ(reply.kind, message_int);
    return reply.value.integer;
}

// One line of the state text as the fixture saves it: the indent of two blanks, a blank, the key in 28
// columns (the electric string's last key in 27), the value.
inline std::string state_line(const std::string& key, const std::string& value, size_t width = 28)
{
    std::string padded = key;
    padded.resize(std::max(width, key.size()), ' ');
    return "   " + padded + value + "\n";
}
