#include "modules/electric_piano/pickup_stage.h"

#include <cmath>

#include "modular/dsp/fast_exp2.h"

namespace
{
// A pickup at distance 0 would divide the flux curve's argument by zero, and one closer than the pickup's
// nearest position (0.1) adds up to 40 dB: the distance is held at least this far from 0, on the side it
// was set.
constexpr float least_distance = 0.1f;

float held_distance(float distance)
{
    if (std::fabs(distance) >= least_distance)
        return distance;
    return distance < 0.0f ? -least_distance : least_distance;
}

float new_model_curve(float u)
{
    const float u2 = u * u;
    return u * (0.032329477f * u2 + 1.0590756f) / ((0.31450027f * u2 + 1.8034482f) * u2 + 1.0f);
}

float old_model_curve(float u)
{
    const float u2 = u * u;
    return u * (0.0119986f * u2 + 0.8208554f) / (0.1894016f * u2 + 1.0f);
}

void clear_states(t_pickup_stage& stage)
{
    stage.x_prev = 0.0f;
    stage.integrator = 0.0f;
    stage.y_prev = 0.0f;
}
} // namespace

void pickup_stage_init(t_pickup_stage& stage, float sr)
{
    stage.sr = sr;
    stage.symmetry_w = stage.distance_w = 1.0f;
    stage.input_w = stage.output_w = 0.0f;
    stage.symmetry = stage.distance = 1.0f;
    stage.input = stage.output = 0.0f;
    const float corner = 4398.226f / sr;
    stage.k_b = (0.95f / sr) / (2.0f + corner);
    stage.k_a = (2.0f - corner) / (2.0f + corner);
    clear_states(stage);
    stage.requested = stage.current = 0;
    stage.latch_pending = 0;
    stage.armed = 1;
    // A rate below 100 Hz would give a ramp of no steps, and a switch that never ends.
    const int length = static_cast<int>(sr) / 100;
    stage.switcher.rampLength = length < 1 ? 1 : length;
    stage.switcher.current = stage.switcher.target = 1.0f;
    stage.switcher.step = 0.0f;
    stage.switcher.stepsLeft = 0;
}

bool pickup_stage_finite(const t_pickup_stage& stage)
{
    return std::isfinite(stage.x_prev + stage.integrator + stage.y_prev);
}

void pickup_stage_clear(t_pickup_stage& stage)
{
    clear_states(stage);
}

void pickup_stage_reset(t_pickup_stage& stage)
{
    stage.armed = 1;
    clear_states(stage);
    stage.switcher.target = 1.0f;
    stage.switcher.current = 1.0f;
    stage.switcher.stepsLeft = 0;
    stage.current = stage.requested;
}

void pickup_stage_request_model(t_pickup_stage& stage, float value, float input_gain)
{
    stage.input_w = 0.5f * input_gain;
    // Whole values from 1 up select model 1; the truncation keeps 0.99 on model 0.
    const float whole = std::trunc(value);
    const int m = whole > 0.5f ? 1 : 0;
    if (m == stage.requested)
        return;
    stage.requested = m;
    t_smooth_var& ramp = stage.switcher.getSmoothVar();
    if (m == stage.current)
    {
        // A switch that had begun is called off: back to full gain at once.
        ramp.target = 1.0f;
        ramp.current = 1.0f;
        ramp.stepsLeft = 0;
        return;
    }
    ramp.current = 1.0f;
    ramp.target = 0.0f;
    ramp.stepsLeft = ramp.rampLength;
    ramp.step = -1.0f / static_cast<float>(ramp.rampLength);
}

float pickup_stage_frame(t_pickup_stage& stage, float k, float p, bool gate, float output_key_tracking)
{
    if (gate && stage.armed)
    {
        stage.latch_pending = 1;
        stage.armed = 0;
    }
    else if (!gate)
        stage.armed = 1;
    if (stage.latch_pending)
    {
        stage.symmetry = stage.symmetry_w;
        stage.distance = held_distance(stage.distance_w);
        stage.input = stage.input_w;
        // Key tracking is held to +-16 octaves: beyond that the gain alone would overflow.
        const float tracked = p * output_key_tracking;
        stage.output = stage.output_w *
                       fast_exp2(tracked == tracked ? std::fmin(std::fmax(tracked, -16.0f), 16.0f) : 0.0f);
        if (stage.current == 0)
            stage.output *= stage.sr * 0.00022675737f;
        stage.latch_pending = 0;
    }
    t_smooth_var& ramp = stage.switcher.getSmoothVar();
    const float g0 = ramp.current;
    float out = 0.0f;
    if (stage.current == 1)
    {
        const float x = k * stage.input;
        const float u = (stage.symmetry + x) / stage.distance;
        out = g0 * stage.sr * 0.00013888889f * stage.output * (x - stage.x_prev) * new_model_curve(u);
        stage.x_prev = x;
    }
    else
    {
        const float x = k * 5000.0f * stage.input;
        stage.integrator = (stage.x_prev + x) * stage.k_b + stage.integrator * stage.k_a;
        // A silent voice lets the integrator end at zero instead of running into denormals.
        if (std::fabs(stage.integrator) < 1e-20f)
            stage.integrator = 0.0f;
        const float u = (stage.symmetry + stage.integrator) / stage.distance;
        const float y = 7.142857e-5f * x * old_model_curve(u);
        out = g0 * stage.output * (y - stage.y_prev);
        stage.x_prev = x;
        stage.y_prev = y;
    }
    ramp.tick();
    if (stage.requested != stage.current && ramp.current == 0.0f && ramp.target == 0.0f)
    {
        ramp.current = 0.0f;
        stage.current = stage.requested;
        ramp.target = 1.0f;
        stage.latch_pending = 1;
        clear_states(stage);
        ramp.stepsLeft = ramp.rampLength;
        ramp.step = 1.0f / static_cast<float>(ramp.rampLength);
    }
    return out;
}
