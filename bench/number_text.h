// Numbers that a benchmark and its measuring process write and read as text, never through the process
// locale, which a plug-in's toolkit may have set.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

// Three significant digits unless `digits` says how many after the point; "-" for no number.
inline std::string decimal(double value, int digits = -1)
{
    if (!std::isfinite(value))
        return "-";
    const double size = std::abs(value);
    if (digits < 0)
        digits = size >= 100.0 ? 0 : size >= 10.0 ? 1 : size >= 1.0 ? 2 : 3;
    std::array<char, 64> text{};
    const auto result =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, digits);
    return std::string(text.data(), result.ptr);
}

// The first `count` whole numbers of a line, separated by spaces (every one up to the line's end when
// `count` is left out); empty when one is not a whole number. The rest of the line after them goes to
// `rest`. As many numbers as the line has characters at most.
inline std::vector<long long> whole_numbers(const std::string& line,
                                            size_t count = std::numeric_limits<size_t>::max(),
                                            std::string* rest = nullptr)
{
    const bool toTheEnd = count == std::numeric_limits<size_t>::max();
    std::vector<long long> numbers;
    const char* position = line.data();
    const char* end = line.data() + line.size();
    while (numbers.size() < count)
    {
        while (position < end && *position == ' ')
            ++position;
        if (position == end && toTheEnd)
            break;
        long long number = 0;
        const auto result = std::from_chars(position, end, number);
        if (result.ec != std::errc())
            return {};
        numbers.push_back(number);
        position = result.ptr;
    }
    if (rest)
        *rest = std::string(position < end && *position == ' ' ? position + 1 : position, end);
    return numbers;
}
