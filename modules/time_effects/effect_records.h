// What the plain records of the time-based effects share beyond the module library's record helpers: the
// creation line they read and a clamp that takes no number to the floor.
#pragma once

#include <initializer_list>
#include <iosfwd>
#include <string>
#include <type_traits>

#include "modular/record_helpers.h"
#include "params/smooth_var.h"

struct t_parameter_table;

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

// A switch that blocks saved before its line existed leave off.
struct t_effect_switch
{
    const char* key;
    bool* field;
};

// Reads a block's pairs through `table` up to its "}". Where the block brought a line the table knows, each
// of `switches` whose key brought none is set off. Answers whether the block brought a known line.
bool effect_load_pairs(const t_parameter_table& table, t_module* record, std::istream& in,
                       std::initializer_list<t_effect_switch> switches);
