// `noise_damper`: the noise burst of a damper leaving a string at a key press and falling back at the
// release, silent while the channel's sustain pedal is down. Creation line "rate block cutoff strength
// name". Inputs: key gate, hold gate, pitch in octaves, unused; output: the damper noise.
#pragma once

struct t_module;

t_module* create_noise_damper(const char* line);
// Restarts the record's noise generator from `seed`.
void noise_damper_seed(t_module* record, unsigned seed);
