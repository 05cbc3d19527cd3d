// `gtr_amp`: the tone stack (modules/amp/tone_paths.h) followed by a speaker model, a first-order low cut
// and a resonant second-order high cut, and an output gain in decibels. The tone stack and the speaker can
// each be switched out. Controls glide at a control rate of one tick every ten samples.
#pragma once

struct t_module;

// "<rate> <block> <name>"
t_module* create_gtr_amp(const char* line);
