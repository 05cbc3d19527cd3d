// How the studio types take their parameters: a process call picks the parameter values up at its start,
// float values then move on linear ramps that advance at control ticks, one tick every ten samples, and
// derived quantities (coefficients, factors) are recomputed at a tick only when an input moved. Integer
// settings (types, switches, voice counts) are read at the pick-up and switch at the next tick. A message
// ramps; a state load, a preset, a reset or the first call after creation jumps.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "modular/dsp/numbers.h"
#include "modular/records/module.h"
#include "modular/records/record_helpers.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"
#include "params/smooth_var.h"

using LinearFloatParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
using ExponentialFloatParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;

// Ticks a ramp takes once the first pick-up has run.
constexpr int32_t ramp_ticks = 400;
constexpr int32_t samples_per_tick = 10;

// The ramp behind one float parameter.
struct t_param_ramp : t_smooth_var
{
    // The current value at the previous tick: tells whether the ramp moved.
    float last_used = 0.0f;
};

// The two fields behind an integer setting.
struct t_int_setting
{
    int32_t picked;
    int32_t in_use;
};

// A parameter object followed by its ramp.
template <class P> struct t_ramped
{
    P parameter;
    t_param_ramp ramp;
};

// An integer parameter followed by its two fields.
struct t_switched
{
    IntParameter parameter;
    t_int_setting setting;
};

struct t_tick_flags
{
    uint8_t dirty;
    uint8_t snap;
    // The next tick treats every input as changed; set only when a record is made.
    uint8_t force;
    // Samples left until the next tick; it runs on from one call to the next.
    int32_t countdown;
};

inline void ticks_start(t_tick_flags& flags)
{
    flags.dirty = 1;
    flags.snap = 1;
    flags.force = 1;
    flags.countdown = 0;
}

// Messages and registrations ramp; loaded values and presets jump.
inline void ticks_parameter_changed(t_tick_flags& flags, int reason)
{
    flags.dirty = 1;
    if (reason == parameter_loaded)
        flags.snap = 1;
}

inline void ticks_reset(t_tick_flags& flags)
{
    flags.dirty = 1;
    flags.snap = 1;
}

// Heads for `value`: at once when snapping, else over the ramp's length from wherever it stands.
inline void ramp_pick_up(t_param_ramp& ramp, float value, bool snap)
{
    if (snap)
        ramp.setNow(value, ramp_ticks);
    else
        ramp.glideTo(value);
}

// The value a ramp heads for: its parameter's; a ramped switch fades to 1 while on and to 0 while off.
template <class P> float ramp_target(const t_ramped<P>& ramped)
{
    return ramped.parameter.value();
}

inline float ramp_target(const t_ramped<IntParameter>& ramped)
{
    return ramped.parameter.value() != 0.0f ? 1.0f : 0.0f;
}

inline void setting_pick_up(t_int_setting& setting, const IntParameter& parameter)
{
    setting.picked = truncate_to_int(parameter.value());
}

// Ends a pick-up; on a snap the first sample of this call runs a tick.
inline void ticks_picked_up(t_tick_flags& flags)
{
    if (flags.snap)
        flags.countdown = 0;
    flags.dirty = 0;
    flags.snap = 0;
}

// The ramps of a type are those its own for_each_ramp(self, f) hands to f one by one. A pick-up heads each
// for its target and ends the pick-up; the type's integer settings are picked up before.
template <class T> void ramps_pick_up(T* self)
{
    const bool snap = self->flags.snap != 0;
    for_each_ramp(self, [snap](auto& ramped) { ramp_pick_up(ramped.ramp, ramp_target(ramped), snap); });
    ticks_picked_up(self->flags);
}

// Moves every ramp on one tick; answers whether this tick treats every input as changed.
template <class T> bool ramps_tick(T* self)
{
    for_each_ramp(self, [](auto& ramped) { ramped.ramp.tick(); });
    return self->flags.force != 0;
}

// The countdown test of each sample: true when a tick runs at this sample.
inline bool ticks_due(t_tick_flags& flags)
{
    if (flags.countdown < 1)
    {
        flags.countdown = samples_per_tick - 1;
        return true;
    }
    --flags.countdown;
    return false;
}

// Whether the ramp moved since the previous tick (or force); remembers where it stands now.
inline bool ramp_changed(t_param_ramp& ramp, bool force)
{
    const bool moved = force || ramp.current != ramp.last_used;
    ramp.last_used = ramp.current;
    return moved;
}

// Whether the picked-up value differs from the one in use (or force); takes it into use.
inline bool setting_changed(t_int_setting& setting, bool force)
{
    const bool moved = force || setting.picked != setting.in_use;
    setting.in_use = setting.picked;
    return moved;
}

// A value set directly or loaded from text is held within the parameter's range: the formulas behind the
// parameters have no answer outside it (a zero frequency or Q, a negative time).
template <class Driver> void hold_within_range(Parameter_T<Driver, ParameterFloatValue>& parameter)
{
    const float value = parameter.value();
    const float held = std::min(std::max(value, parameter.lowerBound), parameter.upperBound);
    if (held != value)
        parameter.setValueImpl(held);
}

// Integer parameters are held by their class; they have nothing to hold.
inline void hold_within_range(IntParameter&) {}

// The same for the one parameter of `parameters` whose id is `id`.
template <class... Parameters> void hold_within_range(int id, Parameters&... parameters)
{
    ((parameters.id == id ? hold_within_range(parameters) : void()), ...);
}

// Shows `value` under `id` when it differs from what was shown last (a display, an LED, an indicator).
inline void report_when_changed(t_module* record, int id, int value, int32_t& shown)
{
    if (value == shown)
        return;
    shown = value;
    record_report_int(record, id, value);
}
