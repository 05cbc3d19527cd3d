// `pick_up`: a magnetic pickup coil in front of a vibrating object. Creation line
// "rate block symmetry distance input_gain output_gain name". Input: the displacement; output: the coil's
// voltage, either the flux change through a high-pass (model 0) or the differentiated, shaped input (model
// 1).
#pragma once

struct t_module;

t_module* create_pick_up(const char* line);
