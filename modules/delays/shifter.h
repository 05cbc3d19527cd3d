// `shifter`: transposes a monophonic pitched signal with a delay line read by two taps one window apart
// that sweep through the window and are crossfaded; the window is one period of the note on the pitch
// input, the transposition in octaves the sum of the coarse, fine and range settings and two modulations.
#pragma once

struct t_module;

// "<rate> <block> <name>"
t_module* create_shifter(const char* line);
