// `tone_wheel`: one key of a tone-wheel organ. Creation line "rate block name". Inputs: the gate (key down
// above 0.1) and the pitch (volts per octave, 0 = middle C); output: the wheel's tone switched through the
// key contacts.
#pragma once

#include <cstdint>

struct t_module;

// Message ids of the tone wheel; scripts and patches carry these numbers, so they never change.
enum t_tone_wheel_param : int
{
    tone_wheel_fine = 1,
    tone_wheel_range = 2,
    tone_wheel_switch_quality = 3,
    tone_wheel_wave_type = 4,
    tone_wheel_pitch_mod = 5,
    tone_wheel_noise = 6,
    tone_wheel_footage_16 = 10,
    tone_wheel_footage_5_1_3 = 11,
    tone_wheel_footage_8 = 12,
    tone_wheel_footage_4 = 13,
    tone_wheel_footage_2_2_3 = 14,
    tone_wheel_footage_2 = 15,
    tone_wheel_footage_1_2_3 = 16,
    tone_wheel_footage_1_1_3 = 17,
    tone_wheel_footage_1 = 18,
};
// Ports of the tone wheel.
enum t_tone_wheel_input : int
{
    tone_wheel_in_gate = 1,
    tone_wheel_in_pitch = 2,
};
enum t_tone_wheel_output : int
{
    tone_wheel_out_signal = 1,
};

t_module* create_tone_wheel(const char* line);
// Restarts the record's contact-delay generator, so that runs can be repeated.
void tone_wheel_seed(t_module* record, uint32_t seed);
