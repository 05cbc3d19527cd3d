// Where two renders of the same notes part: the tests that hold a render bit for bit against a fresh one
// name the first frame that differs, so that a failure says how early and how loud the difference is.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace render_difference
{
// The first frame where two renders (channels of samples) differ, and by how much at most; empty when they
// are the same. A zero of the other sign counts as a difference.
inline std::string first_difference(const std::vector<std::vector<float>>& a,
                                    const std::vector<std::vector<float>>& b)
{
    if (a.size() != b.size())
        return "channel counts differ";
    int64_t first = -1;
    double largest = 0.0;
    for (size_t c = 0; c < a.size(); ++c)
    {
        if (a[c].size() != b[c].size())
            return "lengths differ";
        for (size_t i = 0; i < a[c].size(); ++i)
            if (a[c][i] != b[c][i] || std::signbit(a[c][i]) != std::signbit(b[c][i]))
            {
                if (first < 0 || static_cast<int64_t>(i) < first)
                    first = static_cast<int64_t>(i);
                largest = std::max(largest, std::fabs(static_cast<double>(a[c][i]) - b[c][i]));
            }
    }
    if (first < 0)
        return {};
    std::ostringstream text;
    text << "differ from frame " << first << ", by up to " << largest << " ("
         << 20.0 * std::log10(std::max(largest, 1e-30)) << " dBFS)";
    return text.str();
}
} // namespace render_difference
