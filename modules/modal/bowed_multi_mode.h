// `bowed_multi_mode`: the mode bank of `multi_mode` driven by a bow. A friction law turns the relative
// velocity of bow and object at the bowing point into a force that excites the modes; their sum is the
// object's velocity at the next sample. Inputs: bow velocity, bow force, pitch (1 V per octave at
// modulation 1); output: the modes heard at the listening point. Scripts create it as one of its objects:
// `bowed_string`, `bowed_beam`, `bowed_marimba`, `bowed_membrane` and `bowed_plate`.
#pragma once

#include <cstdint>

#include "modules/modal/mode_bank.h"

struct t_module;

// Message ids of the bowed bank beyond those of t_mode_bank_param.
enum t_bowed_multi_mode_param : int
{
    bowed_multi_mode_force = 7,
    bowed_multi_mode_velocity = 8,
    bowed_multi_mode_noise = 9,
    bowed_multi_mode_amp_freq = 10,
    bowed_multi_mode_freq_dev = 32,
};
// Ports of the bowed bank.
enum t_bowed_multi_mode_input : int
{
    bowed_multi_mode_in_velocity = 1,
    bowed_multi_mode_in_force = 2,
    bowed_multi_mode_in_pitch = 3,
};
enum t_bowed_multi_mode_output : int
{
    bowed_multi_mode_out_signal = 1,
};

// The line and model of create_multi_mode_with_model.
t_module* create_bowed_multi_mode_with_model(const char* line, const t_modal_model* model);
// The registry's creator for "bowed_multi_mode": refuses every line, with an error on the standard error
// stream.
t_module* create_bowed_multi_mode(const char* line);

// The objects' lines are those of the struck objects. The record is a "bowed_multi_mode".
t_module* create_bowed_string(const char* line);
t_module* create_bowed_beam(const char* line);
t_module* create_bowed_marimba(const char* line);
t_module* create_bowed_membrane(const char* line);
t_module* create_bowed_plate(const char* line);

// Restarts the friction noise of a bowed record from `seed`, so that a test hears the same noise twice.
void bowed_multi_mode_seed(t_module* record, uint32_t seed);
