// How the class-based modules set up their direct parameters: an id, a name, a start value and the range the
// value is held to (by default the whole range a direct parameter allows). A smoothed one is held at 0 or
// more and starts its ramp at its value.
#pragma once

#include "params/direct_parameters.h"

constexpr float direct_unbounded = 1.7e38f;

inline void direct_parameter_setup(DirectParameter& parameter, int id, const char* name, float value,
                                   float min = -direct_unbounded, float max = direct_unbounded)
{
    parameter.id = id;
    parameter.name = name;
    parameter.min = min;
    parameter.max = max;
    parameter.value = value;
}

inline void direct_smooth_setup(DirectSmoothParameter& parameter, int id, const char* name, float value,
                                int ramp_frames)
{
    parameter.id = id;
    parameter.name = name;
    parameter.min = 0.0f;
    parameter.max = direct_unbounded;
    parameter.ramp.setNow(value, ramp_frames);
}
