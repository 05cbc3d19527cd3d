// The impulse response a three-point interpolated read should give: the quadratic Lagrange weights of the
// row that a target delay picks, placed at the whole delay and the two samples after it.
#pragma once

#include <cmath>
#include <map>

struct Taps
{
    std::map<int, double> weights;

    void add(double target, double scale)
    {
        const int n = static_cast<int>(target);
        const int fraction = static_cast<int>((target - n) * 64);
        const double x = 0.5 + fraction / 64.0;
        weights[n] += scale * (x - 2) * (x - 1) * 0.5;
        weights[n + 1] += scale * (2 - x) * x;
        weights[n + 2] += scale * x * 0.5 * (x - 1);
    }

    double at(int delay) const
    {
        const auto found = weights.find(delay);
        return found == weights.end() ? 0.0 : found->second;
    }
};
