// `qel_flanger`: one voice reading a delay line at a base delay of 0.2 to 5 ms scaled by
// (1 + depth · modulation), following its target by at most one sample per sample, with three-point
// interpolation and the delayed signal fed back into the line.
#pragma once

struct t_module;

// "<rate> <block> <name>"
t_module* create_qel_flanger(const char* line);
