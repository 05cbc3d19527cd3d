/*
 * Produces a low-frequency signal from a tempo clock's phase, shaped by one of several waveforms
 * and scaled by two smoothed factors. Parameter changes write straight into the clock, the slopes
 * or the shape; a block then ticks the clock for each sample and turns the phase into a value. The
 * random shapes notice a new cycle by comparing the phase with that of the sample before, so
 * phases have to be evaluated in order, once each.
 */
#include "modules/voice_modulation/direct_sync_lfo.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/tempo_sync.h"
#include "modular/records/direct_parameter_setup.h"
#include "modular/records/ports.h"
#include "modules/voice_modulation/lfo_shapes.h"

namespace
{
enum t_direct_lfo_shape : int
{
    direct_shape_pulse = 0,
    direct_shape_triangle = 1,
    direct_shape_sine = 2,
    direct_shape_sample_hold = 7,
    direct_shape_smooth_random = 8,
    direct_shape_skewed_triangle = 9,
    direct_shape_inverted_pulse = 10,
};

// Waveshape 0..5 in the order the scripts number them.
constexpr int shape_of_waveshape[] = {direct_shape_sine,          direct_shape_triangle,
                                      direct_shape_pulse,         direct_shape_sample_hold,
                                      direct_shape_smooth_random, direct_shape_skewed_triangle};
// One past the table: this waveshape number leaves the current shape as it is.
constexpr int waveshape_keep = 6;
constexpr float switch_threshold = 0.5f;
constexpr float smallest_rate = 5.9604645e-08f; // 2^-24 beats per minute
constexpr float ramp_seconds = 0.05f;
// On and Gain have no upper bound of their own, and their product overflows near the top of it: the
// product is held here, far above any level a script drives.
constexpr float largest_factor = 1e30f;

// Rounds half up for values from 0, the range of the parameters it is used on: 2.5 gives 3. The
// cast cuts towards zero, so it does not suit negative values.
int rounded(float value)
{
    return static_cast<int>(0.5f + value);
}

// Both ends must be 0: a ramp leaving 0 or still falling to it is heard.
bool is_silent(const t_smooth_var& ramp)
{
    return ramp.current == 0.0f && ramp.target == 0.0f;
}
} // namespace

void DirectSyncLFO::init(std::istream&)
{
    clock.init(static_cast<float>(sampleRate));
    shape = direct_shape_sine;
    setPulseWidth(0.5f);
    lastPhase = 0.0f;
    // Two draws, so the smooth random shape has both ends of its line before the first cycle
    // wraps.
    previousRandom = lfo_random_half_open();
    random = previousRandom;
    random = lfo_random_half_open();
    const int ramp = static_cast<int>(ramp_seconds * static_cast<float>(sampleRate));
    direct_smooth_setup(on, On, "On", 1.0f, ramp);
    direct_smooth_setup(gain, Gain, "Gain", 1.0f, ramp);
    direct_parameter_setup(waveshape, Waveshape, "Waveshape", 0.0f, 0.0f, 6.0f);
    direct_parameter_setup(pulseWidthParameter, PulseWidth, "PulseWidth", 0.5f, 0.0f, 1.0f);
    direct_parameter_setup(lfoSync, LfoSync, "LfoSync", 0.0f, 0.0f, 24.0f);
    direct_parameter_setup(lfoRate, LfoRate, "LfoRate", 120.0f, smallest_rate, direct_unbounded);
    direct_parameter_setup(resetOnGate, ResetOnGate, "ResetOnGate", 0.0f, 0.0f, 1.0f);
    direct_parameter_setup(dephase, Dephase, "Dephase", 0.0f, 0.0f, 1.0f);
    direct_parameter_setup(tw1Compatibility, Tw1Compatibility, "TW1Compatibility", 0.0f, 0.0f, 1.0f);
    Parameter* parameters[] = {&on,      &gain,        &waveshape, &pulseWidthParameter, &lfoSync,
                               &lfoRate, &resetOnGate, &dephase,   &tw1Compatibility};
    for (Parameter* parameter : parameters)
        registerParameter(parameter, 0);
    lastGate = 0.0f;
    splitInput = 3;
}

void DirectSyncLFO::restart()
{
    on.ramp.snapToTarget();
    gain.ramp.snapToTarget();
    // Only a request: the clock holds it until it is ticked.
    clock.restartPending = 1;
}

void DirectSyncLFO::setPulseWidth(float p)
{
    pulseWidth = p;
    pulseRest = 1.0f - p;
    level = 1.0f;
    // For p in 0..1, q stays within 0.05..0.95, so neither slope divides by 0. With p = 0.5, q is
    // 0.5, the slopes are -4 and 4 and the offset -3: the line falls from 1 to -1 at mid-cycle and
    // climbs back to 1.
    const float q = 0.9f * p + 0.05f;
    fallSlope = -2.0f / q;
    riseSlope = 2.0f / (1.0f - q);
    riseOffset = -1.0f - q * riseSlope;
}

void DirectSyncLFO::parameterChanged(int id, int)
{
    switch (id)
    {
    case LfoSync:
    case LfoRate:
    {
        // Capped to the last entry of the factor table; 0 means free running. While a division is
        // chosen, a new LfoRate is not passed on, but it is read again when LfoSync returns to 0.
        const int k = std::min(rounded(lfoSync.value), tempo_sync_division_count - 1);
        if (k < 1)
        {
            clock.setExternalSync(false);
            clock.setTempo(lfoRate.value);
        }
        else
        {
            clock.setExternalSync(true);
            clock.divisionLength = 0.25f * tempo_sync_factors()[k];
        }
        break;
    }
    case PulseWidth:
        setPulseWidth(pulseWidthParameter.value);
        break;
    case Dephase:
    {
        // restartPhase still holds the previous dephase, so the running phase moves by the
        // difference alone. Phase 0.1 with dephase going from 0.5 to 0 gives -0.4, which wraps to
        // 0.6. The new value may be stored only after this.
        float phase = clock.phase + dephase.value - clock.restartPhase;
        phase = lfo_wrap_below_one(phase);
        while (phase < 0.0f)
            phase += 1.0f;
        clock.phase = phase;
        clock.restartPhase = dephase.value;
        break;
    }
    case Waveshape:
    {
        const int k = rounded(waveshape.value);
        if (k >= 0 && k < waveshape_keep)
        {
            shape = shape_of_waveshape[k];
            // TW1Compatibility has no case of its own; it is looked at when a Waveshape change
            // arrives.
            if (shape == direct_shape_pulse && tw1Compatibility.value >= switch_threshold)
                shape = direct_shape_inverted_pulse;
        }
        break;
    }
    default:
        break;
    }
}

void DirectSyncLFO::drawRandom()
{
    previousRandom = random;
    random = lfo_random_half_open();
}

// Not a pure function: the random shapes draw a new value when t is below lastPhase, so the caller
// must store lastPhase after the call and not before.
float DirectSyncLFO::shapeValue(float t)
{
    const float p = pulseWidth;
    switch (shape)
    {
    case direct_shape_pulse:
        return t >= p ? 1.0f : -1.0f;
    case direct_shape_inverted_pulse:
        return t >= p ? -1.0f : 1.0f;
    case direct_shape_triangle:
        // With p = 0 this branch is not taken for phases from 0 up, so nothing divides by 0. With
        // p = 0.25 the value crosses 0 at t = 0.125 on the way up and at 0.625 on the way down.
        if (t < p)
            return 2.0f * t / p - 1.0f;
        // With the peak at the cycle's end the falling side has no width: the phase 1 is the peak itself.
        return pulseRest > 0.0f ? 2.0f * (p - t) / pulseRest + 1.0f : 1.0f;
    case direct_shape_sample_hold:
        if (t < lastPhase)
            drawRandom();
        return random;
    case direct_shape_smooth_random:
        if (t < lastPhase)
            drawRandom();
        // Goes from the previous draw at t = 0 towards the current one at t = 1. The draw at the
        // wrap makes the old end the new start, so the line does not jump there.
        return random * t + (1.0f - t) * previousRandom;
    case direct_shape_skewed_triangle:
        if (t < p)
            return 1.0f + t * fallSlope;
        if (t < 1.0f)
            return t * riseSlope + riseOffset;
        return 1.0f + fallSlope;
    default:
        return lfo_sine(t - std::floor(t));
    }
}

void DirectSyncLFO::process(int frames)
{
    const float* sync = getInputBuffer(SyncIn);
    const float* retrigger = getInputBuffer(RetriggerIn);
    const float* gate = getInputBuffer(GateIn);
    float* out = getOutputBuffer(SignalOut);
    if (sync == nullptr || retrigger == nullptr || gate == nullptr || out == nullptr || frames <= 0)
        return;
    // The gate is sampled once per block, at its first frame; a pulse that falls between two such
    // frames goes unnoticed.
    const float g = gate[0] >= switch_threshold ? 1.0f : 0.0f;
    if (g != lastGate)
    {
        if (g > 0.0f && resetOnGate.value > switch_threshold)
            clock.restartPending = 1;
        lastGate = g;
    }
    if (is_silent(on.ramp) || is_silent(gain.ramp))
    {
        for (int i = 0; i < frames; ++i)
        {
            // The clock still runs while silent, so the phase and the pulse tracking are right
            // when the level returns.
            clock.tick(sync[i], retrigger[i]);
            out[i] = 0.0f;
        }
        return;
    }
    for (int i = 0; i < frames; ++i)
    {
        // Taken before the ramps tick, so the first sample uses the level the last block ended on.
        // An overflow to infinity is cut to largest_factor too.
        const float factor = std::min(on.ramp.current * gain.ramp.current, largest_factor);
        on.ramp.tick();
        gain.ramp.tick();
        const float t = clock.tick(sync[i], retrigger[i]);
        out[i] = shapeValue(t) * factor;
        lastPhase = t;
    }
}
