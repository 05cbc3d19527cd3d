// What the LFOs and the vibrato of this family share: the sine polynomial the analog voice's oscillator
// also uses (so their waveforms agree to the last bit), the two ways the family turns a draw of the
// process-wide random generator into a value in -1..1, and a phase wrap that stays cheap however far a
// phase has run.
#pragma once

#include <cmath>

#include "modular/dsp/shared_random.h"
#include "modular/records/module.h"

struct t_message;

// About sin(2 pi d) for d in [0, 1): zeros at 0, 0.5 and 1, peak near 1 at 0.25.
inline float lfo_sine(float d)
{
    const float d3 = d * d * d;
    const float d4 = d3 * d;
    return 121.88526f * d4 + -85.31969f * d3 + d * (-48.754105f * d4 + 6.094263f * (d + 1.0f));
}

// r * (2/32767) - 1: -1..1 with both ends reachable.
inline float lfo_random_closed()
{
    return static_cast<float>(shared_random_next()) * (2.0f / 32767.0f) - 1.0f;
}

// 2 * (r/32768) - 1, r/32768 exact before it becomes a float: -1 up to just below 1.
inline float lfo_random_half_open()
{
    return 2.0f * static_cast<float>(static_cast<double>(shared_random_next()) / 32768.0) - 1.0f;
}

// Subtracting 1 while the phase is 1 or more, in one step: equal for every phase the modules reach, and
// bounded in time for one that a huge rate has carried far out.
inline float lfo_wrap_below_one(float phase)
{
    return phase >= 1.0f ? phase - std::floor(phase) : phase;
}

// The restart command of the plain-record LFOs: 1 restarts once until a 0 re-arms it.
inline void lfo_restart_command(int value, int& restart, int& latch)
{
    if (value == 1 && latch == 0)
    {
        restart = 1;
        latch = 1;
    }
    else if (value == 0)
        latch = 0;
}

// The same as a parameter row's set hook, for a record R with the fields `restart` and `restart_latch`.
template <class R> void lfo_restart_hook(t_module* record, const t_message*, float, int value)
{
    R* self = reinterpret_cast<R*>(record);
    lfo_restart_command(value, self->restart, self->restart_latch);
}
