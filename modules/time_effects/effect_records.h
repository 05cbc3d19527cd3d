// What the plain records of the time-based effects share beyond the module library's record helpers: the
// kinds of parameter they keep, the rates they take and a clamp that takes no number to the floor.
#pragma once

#include <initializer_list>
#include <iosfwd>
#include <string>
#include <type_traits>

#include "modular/dsp/tempo_sync_clock.h"
#include "modular/records/owned_record.h"
#include "modular/records/record_helpers.h"
#include "modular/text/creation_line.h"
#include "params/parameter_template.h"
#include "params/smooth_var.h"

struct t_parameter_table;

// The kinds of parameter the effects keep: switches and indices, and values on linear and exponential knobs.
using t_int_parameter = Parameter_T<LinearDriver, ParameterIntValue>;
using t_linear_parameter = Parameter_T<LinearDriver, ParameterFloatValue>;
using t_exponential_parameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;

// A rate the set_sampling_rate slot takes: one a creation line would take.
inline bool effect_rate_usable(int rate)
{
    return rate > 0 && static_cast<float>(rate) <= CreationLine::max_rate;
}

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

// The LFO clock of an effect that follows a speed in bpm, held within lowest..highest: a new speed (a loaded
// one brought back within the range first) retunes it, a new division index restarts its count.
template <class S>
void effect_apply_speed(TempoSyncClock& clock, S& speed, float lowest, float highest, bool loaded)
{
    if (loaded)
        effect_clamp_loaded(speed, lowest, highest);
    const float tempo = effect_clamp(speed.value(), lowest, highest);
    if (tempo != clock.tempo)
        clock.setTempo(tempo);
}

template <class S, class D>
void effect_apply_division(TempoSyncClock& clock, const D& division, const S& speed, float lowest,
                           float highest)
{
    clock.selectDivision(static_cast<int>(division.value()), effect_clamp(speed.value(), lowest, highest));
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
