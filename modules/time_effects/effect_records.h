// What the plain records of the time-based effects share beyond the module library's record helpers: the
// creation line they read and a clamp that takes no number to the floor.
#pragma once

#include <string>

#include "modular/record_helpers.h"

// Reads a creation line of rate, block size and instance name ("%f %d %63s"): false when the line is
// refused; the name is copied into `name`.
bool effect_read_plain_line(const char* line, float& rate, std::string& name);

// x held within lo..hi; no number gives lo.
inline float effect_clamp(float x, float lo, float hi)
{
    return x >= lo ? (x <= hi ? x : hi) : lo;
}
