// What the plain records of the time-based effects share beyond the module library's record helpers: the
// creation line they read and a clamp that takes no number to the floor.
#pragma once

#include <string>
#include <type_traits>

#include "modular/record_helpers.h"
#include "params/smooth_var.h"

// Reads a creation line of rate, block size and instance name ("%f %d %63s"): false when the line is
// refused; the name is copied into `name`.
bool effect_read_plain_line(const char* line, float& rate, std::string& name);

// x held within lo..hi; no number gives lo.
inline float effect_clamp(float x, float lo, float hi)
{
    return x >= lo ? (x <= hi ? x : hi) : lo;
}

// A loaded value outside lo..hi is brought back inside, so a patch cannot leave a parameter's documented
// range; a smoothed parameter lands there without a glide.
template <class P> void effect_clamp_loaded(P& parameter, float lo, float hi)
{
    const float v = parameter.getTargetValue();
    const float held = effect_clamp(v, lo, hi);
    if (held == v)
        return;
    parameter.setValue(held);
    if constexpr (std::is_base_of<SmoothableInterface, P>::value)
        parameter.getSmoothVar().snapToTarget();
}

// Entry `index` of a fixed table of preset names or texts; null outside it.
template <int N> const char* effect_table_entry(const char* const (&table)[N], int index)
{
    return index >= 0 && index < N ? table[index] : nullptr;
}
