// `pick_up`: a magnetic pickup coil in front of a vibrating object. Creation line
// "rate block symmetry distance input_gain output_gain name". Input: the displacement; output: the coil's
// voltage, either the flux change through a high-pass (model 0) or the differentiated, shaped input (model
// 1).
#pragma once

struct t_module;

// Message ids of the pickup; scripts and patches carry these numbers, so they never change.
enum t_pick_up_param : int
{
    pick_up_symmetry = 1,
    pick_up_distance = 2,
    pick_up_amp_in = 3,
    pick_up_amp_out = 7,
    pick_up_saturation = 9,
    pick_up_model = 20,
};
// Ports of the pickup.
enum t_pick_up_input : int
{
    pick_up_in_signal = 1,
};
enum t_pick_up_output : int
{
    pick_up_out_signal = 1,
};

t_module* create_pick_up(const char* line);
