// Linear glides taken over a run of samples without a test per tick: while a glide neither lands nor
// stands, each tick only adds its step, so a run of such ticks can add the step in a register and settle
// the count afterwards.
#pragma once

#include <limits>

#include "params/smooth_var.h"

// Ticks from now that only add the step, none landing on the target; any number when the glide stands.
inline int plain_ticks(const t_smooth_var& glide)
{
    return glide.stepsLeft > 0 ? glide.stepsLeft - 1 : std::numeric_limits<int>::max();
}

// What such a tick adds: the step, or -0 for a standing glide, which leaves any value as it is.
inline float plain_step(const t_smooth_var& glide)
{
    return glide.stepsLeft > 0 ? glide.step : -0.0f;
}

// Settles `ticks` plain ticks whose additions gave `current`.
inline void take_plain_ticks(t_smooth_var& glide, float current, int ticks)
{
    glide.current = current;
    if (glide.stepsLeft > 0)
        glide.stepsLeft -= ticks;
}
