// The pickup of the electric piano voice: the resonators' summed motion, scaled and offset by the pickup's
// position, goes through a rational flux curve whose change is the output. Two pickup models; a request for
// the other one fades the sounding model out over 10 ms, clears the stage and fades the new one in. The
// pickup's settings are latched when a key goes down and hold until the next key-down.
#pragma once

#include "params/smooth_var.h"

// The gain ramp of a model change: full gain, a linear fade to 0, the switch, a linear fade back to 1.
class SmoothModelSwitcher : public SmoothVar
{
};

struct t_pickup_stage
{
    float sr;
    // Working values, as the parameters set them.
    float symmetry_w, distance_w, input_w, output_w;
    // Latched at key-down.
    float symmetry, distance, input, output;
    // Model 0's leaky integrator, corner at 700 Hz.
    float k_a, k_b;
    float x_prev, integrator, y_prev;
    int requested, current;
    unsigned char latch_pending, armed;
    SmoothModelSwitcher switcher;
};

void pickup_stage_init(t_pickup_stage& stage, float sr);
void pickup_stage_reset(t_pickup_stage& stage);
// Whether the filter states are finite, and their clearing (the settings and the model switch are kept).
bool pickup_stage_finite(const t_pickup_stage& stage);
void pickup_stage_clear(t_pickup_stage& stage);
// Parameter `value` of "pick_up_model_param"; `input_gain` is "pick_up_amp_in_param".
void pickup_stage_request_model(t_pickup_stage& stage, float value, float input_gain);
// One frame: the resonator sum k, the pitch p (octaves), the gate, and "pick_up_amp_out_kbd_param".
float pickup_stage_frame(t_pickup_stage& stage, float k, float p, bool gate, float output_key_tracking);
