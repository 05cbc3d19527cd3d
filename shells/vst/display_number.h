// The one number formatter of the plug-in's parameter displays: a value written in a fixed number of
// characters, as many decimals as fit, switching to exponent form when the integer part alone does not fit.
#pragma once

#include <cstddef>

// Writes at most `width` characters and a terminator (width + 1 bytes). Infinities and NaN read "inf",
// "-inf" and "nan"; a value that rounds to zero never shows a minus sign.
void formatDisplayNumber(float value, char* text, size_t width);
