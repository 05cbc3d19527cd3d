// `multi_mode`: a bank of two-pole band-pass resonators, one per mode of a struck object, driven by a force
// signal. Inputs: damper gate (above 0.1 V the modes ring freely, below it they are damped 500 times
// harder), force, pitch (1 V per octave at modulation 1); output: the modes heard at the listening point,
// plus an optional high-passed copy of the force. Scripts create it as one of its objects: `string`, `beam`,
// `marimba`, `membrane` and `plate` build the model and hand it over; the module type "multi_mode" itself
// cannot be made from a line.
#pragma once

#include "modules/modal/mode_bank.h"

struct t_module;

// Message ids of the struck bank beyond those of t_mode_bank_param.
enum t_multi_mode_param : int
{
    multi_mode_freq_dev = 7,
    multi_mode_amp_freq = 8,
    multi_mode_amp_highpass = 9,
};
// Ports of the struck bank.
enum t_multi_mode_input : int
{
    multi_mode_in_damper = 1,
    multi_mode_in_force = 2,
    multi_mode_in_pitch = 3,
};
enum t_multi_mode_output : int
{
    multi_mode_out_signal = 1,
};

// "rate block modes excitation listening reserved name [object]" with the model as an argument: the model
// is only read, the caller still frees it. None for a refused line or points outside the model.
t_module* create_multi_mode_with_model(const char* line, const t_modal_model* model);
// The registry's creator for "multi_mode": refuses every line, with an error on the standard error stream.
t_module* create_multi_mode(const char* line);

// The objects' creators; their lines are in modules/modal/modal_objects.h. The record is a "multi_mode".
t_module* create_struck_string(const char* line);
t_module* create_struck_beam(const char* line);
t_module* create_struck_marimba(const char* line);
t_module* create_struck_membrane(const char* line);
t_module* create_struck_plate(const char* line);
