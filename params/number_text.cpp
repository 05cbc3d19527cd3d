#include "params/number_text.h"

#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

// Built on std::to_chars and std::from_chars, which never consult a locale.

namespace
{

// printf writes at least two exponent digits; patch text has always carried three.
std::string widen_exponent(std::string text)
{
    const std::string::size_type e = text.find('e');
    if (e == std::string::npos)
        return text;
    const std::string::size_type digits = e + 2;
    const std::string::size_type count = text.size() - digits;
    if (count < 3)
        text.insert(digits, 3 - count, '0');
    return text;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

const char* skip_digits(const char* p)
{
    while (is_digit(*p))
        ++p;
    return p;
}

// The end of the decimal number that starts at p, or p itself when there is none.
const char* scan_number(const char* p)
{
    const char* start = p;
    if (*p == '+' || *p == '-')
        ++p;
    const char* mantissa = p;
    p = skip_digits(p);
    bool hasDigits = p != mantissa;
    if (*p == '.')
    {
        const char* fraction = p + 1;
        p = skip_digits(fraction);
        hasDigits = hasDigits || p != fraction;
    }
    if (!hasDigits)
        return start;
    if (*p == 'e' || *p == 'E')
    {
        const char* exponent = p + 1;
        if (*exponent == '+' || *exponent == '-')
            ++exponent;
        if (is_digit(*exponent))
            p = skip_digits(exponent);
    }
    return p;
}

// For a number too large or too small for a double: true when it is too large. Its magnitude (the place of
// its first non-zero digit plus its exponent) is far from zero either way.
bool magnitude_overflows(const char* p, const char* end)
{
    long place = 0;
    bool found = false;
    for (; p != end && is_digit(*p); ++p)
    {
        found = found || *p != '0';
        place += found ? 1 : 0;
    }
    if (p != end && *p == '.')
        for (++p; p != end && is_digit(*p); ++p)
        {
            found = found || *p != '0';
            place -= found ? 0 : 1;
        }
    long exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E'))
    {
        ++p;
        const bool negative = *p == '-';
        if (*p == '+' || *p == '-')
            ++p;
        for (; p != end && is_digit(*p) && exponent < 100000; ++p)
            exponent = exponent * 10 + (*p - '0');
        if (negative)
            exponent = -exponent;
    }
    return place + exponent > 0;
}

} // namespace

std::string NumberText::format(double value, int significantDigits)
{
    char buffer[64];
    const std::to_chars_result written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, significantDigits);
    return widen_exponent(std::string(buffer, written.ec == std::errc() ? written.ptr : buffer));
}

std::string NumberText::fixed(double value, int decimals)
{
    char buffer[400];
    const std::to_chars_result written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, written.ec == std::errc() ? written.ptr : buffer);
}

double NumberText::read(const char* text)
{
    if (text == nullptr)
        return 0.0;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    const char* end = scan_number(text);
    if (end == text)
        return 0.0;
    const bool negative = *text == '-';
    // from_chars takes no plus sign.
    const char* digits = *text == '+' || *text == '-' ? text + 1 : text;
    double value = 0.0;
    const std::from_chars_result read = std::from_chars(digits, end, value, std::chars_format::general);
    if (read.ec == std::errc::result_out_of_range)
        value = magnitude_overflows(digits, end) ? std::numeric_limits<double>::infinity() : 0.0;
    else if (read.ec != std::errc())
        value = 0.0;
    return negative ? -value : value;
}

float NumberText::readFloat(const std::string& text)
{
    return narrowToFloat(read(text));
}

float NumberText::narrowToFloat(double value)
{
    if (std::isnan(value))
        return 0.0f;
    if (std::fabs(value) < FLT_MIN)
        return 0.0f;
    if (value > FLT_MAX)
        return FLT_MAX;
    if (value < -FLT_MAX)
        return -FLT_MAX;
    return static_cast<float>(value);
}
