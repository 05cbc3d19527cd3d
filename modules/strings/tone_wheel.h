// `tone_wheel`: one key of a tone-wheel organ. Creation line "rate block name". Inputs: the gate (key down
// above 0.1) and the pitch (volts per octave, 0 = middle C); output: the wheel's tone switched through the
// key contacts.
#pragma once

#include <cstdint>

struct t_module;

t_module* create_tone_wheel(const char* line);
// Restarts the record's contact-delay generator, so that runs can be repeated.
void tone_wheel_seed(t_module* record, uint32_t seed);
