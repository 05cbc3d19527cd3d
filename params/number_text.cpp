#include "params/number_text.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace
{

// glibc writes at least two exponent digits; patch text has always carried three.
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
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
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

locale_t c_locale()
{
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

} // namespace

std::string NumberText::format(double value, int significantDigits)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*g", significantDigits, value);
    return widen_exponent(buffer);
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
    const std::string number(text, end);
    return strtod_l(number.c_str(), nullptr, c_locale());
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
