// `stereo_chorus` and `flanger`: delay lines whose delay follows a modulation signal on an input, read by a
// head that moves 0, 1 or 2 samples per sample toward the wanted delay, with three-point interpolation,
// feedback and a dry/wet mix. The chorus has two lines with a cross feedback and can invert the right
// line's modulation.
#pragma once

struct t_module;

// "<rate> <block> <delay s> <feedback> <modulation> <depth> <name>"
t_module* create_stereo_chorus(const char* line);
t_module* create_flanger(const char* line);
