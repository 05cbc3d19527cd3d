#include "shells/vst/display_number.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace
{
// Room for any float in either form at any precision we try.
constexpr size_t scratchSize = 64;

// The widest text of `value` in `format` (fixed or scientific) that fits `width`; empty when none does.
// to_chars ignores the process locale ("0.5", never "0,5") and allocates nothing.
bool print_fitting(std::chars_format format, double value, size_t width, char (&out)[scratchSize])
{
    for (int decimals = static_cast<int>(width); decimals >= 0; --decimals)
    {
        const std::to_chars_result written =
            std::to_chars(out, out + scratchSize - 1, value, format, decimals);
        const size_t length = static_cast<size_t>(written.ptr - out);
        if (written.ec == std::errc() && length > 0 && length <= width)
        {
            *written.ptr = '\0';
            return true;
        }
    }
    out[0] = '\0';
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
        std::strcpy(out, "nan");
    else if (std::isinf(value))
        std::strcpy(out, value < 0 ? "-inf" : "inf");
    else if (!print_fitting(std::chars_format::fixed, value, width, out))
        print_fitting(std::chars_format::scientific, value, width, out);
    drop_minus_of_zero(out);
    out[width] = '\0';
    std::memcpy(text, out, width + 1);
}
