#include "shells/vst/display_number.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// Room for any float in either form at any precision we try.
constexpr size_t scratchSize = 64;

// The widest text of `value` in `format` ("%.*f" or "%.*e") that fits `width`; empty when none does.
bool print_fitting(const char* format, double value, size_t width, char (&out)[scratchSize])
{
    for (int decimals = static_cast<int>(width); decimals >= 0; --decimals)
    {
        const int length = std::snprintf(out, scratchSize, format, decimals, value);
        if (length > 0 && static_cast<size_t>(length) <= width)
            return true;
    }
    return false;
}

void drop_minus_of_zero(char* text)
{
    if (text[0] != '-' || std::strspn(text + 1, "0.") != std::strlen(text + 1))
        return;
    std::memmove(text, text + 1, std::strlen(text));
}
} // namespace

void formatDisplayNumber(float value, char* text, size_t width)
{
    char out[scratchSize] = {};
    if (width >= scratchSize)
        width = scratchSize - 1;
    if (std::isnan(value))
        std::snprintf(out, scratchSize, "nan");
    else if (std::isinf(value))
        std::snprintf(out, scratchSize, value < 0 ? "-inf" : "inf");
    else if (!print_fitting("%.*f", value, width, out) && !print_fitting("%.*e", value, width, out))
        out[0] = '\0';
    drop_minus_of_zero(out);
    out[width] = '\0';
    std::memcpy(text, out, width + 1);
}
