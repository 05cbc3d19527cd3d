// The system's one linear ramp, and the interface through which a module finds the ramps of its smoothed
// parameters so that it can snap them all on reset. Smoothed parameters glide along the ramp, and so do the
// analog voice's periods, widths and gains and its filter's coefficients. The ramp is a plain record whose
// operations are inline: modules tick it inside their audio loops.
#pragma once

#include <cmath>
#include <cstdint>

#include "params/float_rules.h"

struct t_smooth_var
{
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int32_t stepsLeft = 0;
    int32_t rampLength = 1;

    // Stands at value with no ramp running; the length stays for the next ramp.
    void setNow(float value)
    {
        current = value;
        target = value;
        stepsLeft = 0;
    }

    void setNow(float value, int32_t length)
    {
        rampLength = length;
        setNow(value);
    }

    // Heads for t over rampLength ticks, or stops ramping when t is already the current value.
    // A NaN or infinite target is refused: it would poison the ramp for good.
    void rampTo(float t)
    {
        if (!std::isfinite(t))
            return;
        target = t;
        if (!float_differs(t, current))
        {
            stepsLeft = 0;
            return;
        }
        // A length below one would give an infinite step; one tick is the shortest ramp there is.
        const int32_t length = rampLength < 1 ? 1 : rampLength;
        stepsLeft = length;
        step = (t - current) / static_cast<float>(length);
    }

    // The module glides' aim: any target other than the current value starts a ramp of rampLength ticks,
    // a NaN or infinite one included, and the ramp's last tick lands on it exactly, so a glide that took a
    // bad value recovers at the next one. With restart_if_not_finite a current value gone non-finite, which
    // would carry into every step, stands at the target at once.
    enum t_glide_start
    {
        glide_from_current,
        restart_if_not_finite,
    };
    void glideTo(float t, t_glide_start start = glide_from_current)
    {
        if (start == restart_if_not_finite && !std::isfinite(current))
        {
            setNow(t);
            return;
        }
        target = t;
        if (t == current)
        {
            stepsLeft = 0;
            return;
        }
        const int32_t length = rampLength < 1 ? 1 : rampLength;
        stepsLeft = length;
        step = (t - current) / static_cast<float>(length);
    }

    // Advances one tick; the last tick lands exactly on the target. Answers whether the ramp moved.
    bool tick()
    {
        if (stepsLeft <= 0)
            return false;
        if (stepsLeft == 1)
            current = target;
        else
            current += step;
        --stepsLeft;
        return true;
    }

    void snapToTarget()
    {
        current = target;
        stepsLeft = 0;
    }

    bool isRamping() const { return float_differs(current, target); }
};

class SmoothableInterface
{
public:
    virtual t_smooth_var& getSmoothVar() = 0;

protected:
    ~SmoothableInterface() = default;
};

// A ramp that is not a parameter but should still be snapped with the module's parameters on reset.
class SmoothVar : public t_smooth_var, public SmoothableInterface
{
public:
    t_smooth_var& getSmoothVar() override { return *this; }
};
