/*
 * Copies a string into a host's buffer up to its first zero byte or the given limit, whichever
 * comes first, then terminates or zero-pads it.
 */
#include "shells/vst/host_text.h"

#include <algorithm>
#include <cstring>

void copyHostText(char* dest, const std::string& text, size_t limit)
{
    const size_t length = std::min(std::strlen(text.c_str()), limit);
    std::memcpy(dest, text.data(), length);
    dest[length] = '\0';
}

void fillHostField(char* dest, const std::string& text, size_t width)
{
    const size_t length = std::min(std::strlen(text.c_str()), width);
    std::memcpy(dest, text.data(), length);
    std::memset(dest + length, 0, width - length);
}
