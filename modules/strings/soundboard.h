// `soundboard`: a small stereo reverberator for the short, dense resonance of an instrument body or a small
// room: four feedback comb loops of prime lengths, each with an all-pass diffuser, a low cut and a
// high-frequency damping in its loop, a stereo spread and an equal-power dry/wet mix. Creation line
// "rate block name". One input; outputs left and right.
#pragma once

struct t_module;

t_module* create_soundboard(const char* line);
