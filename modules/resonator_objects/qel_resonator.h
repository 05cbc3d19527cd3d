// `qel_resonator`: two struck objects, A and B (strings, bars, membranes, plates, free partials or tubes),
// heard alone, in parallel or coupled at one point. The damper gate's rising edge strikes (new strike points,
// free decay), its falling edge damps both objects over a short ramp; the force input, high-passed at 80 Hz,
// drives them. Parameter changes glide over 4000 samples, checked every tenth sample.
#pragma once

struct t_module;

// "rate block name".
t_module* create_qel_resonator(const char* line);

// Test access: the latched topology and the active modes of object A (0) or B (1).
int qel_resonator_topology(const t_module* record);
int qel_resonator_active_modes(const t_module* record, int object);
double qel_resonator_mode_ratio(const t_module* record, int object, int mode);
double qel_resonator_frequency_factor(const t_module* record, int object);
float qel_resonator_decay(const t_module* record, int object);
// Test access: seeds the strike-point scatter.
void qel_resonator_seed(t_module* record, unsigned seed);
