// The median and the worst of a benchmark's timed samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

struct Spread
{
    double median = 0.0;
    double worst = 0.0;
};

inline Spread spread_of(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    const double median =
        values.size() % 2 != 0 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
    return {median, values.back()};
}
