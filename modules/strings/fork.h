// `fork`: the tine resonator of the electric piano (a tone mode following the pitch, two tine modes and a
// noise mode), driven by the change of its force input. Creation line "rate block name". Inputs: gate,
// force, pitch (1 V per octave, 0 = middle C); output: the sum of the modes.
#pragma once

struct t_module;

t_module* create_fork(const char* line);
