// `soundboard`: a small stereo reverberator for the short, dense resonance of an instrument body or a small
// room: four feedback comb loops of prime lengths, each with an all-pass diffuser, a low cut and a
// high-frequency damping in its loop, a stereo spread and an equal-power dry/wet mix. Creation line
// "rate block name". One input; outputs left and right.
#pragma once

struct t_module;

// Message ids of the soundboard; scripts and patches carry these numbers, so they never change.
enum t_soundboard_param : int
{
    soundboard_size = 1,
    soundboard_decay = 2,
    soundboard_low_cut = 3,
    soundboard_cutoff = 4,
    soundboard_diffusion = 5,
    soundboard_mix = 6,
    soundboard_on_off = 7,
    soundboard_kind = 8,
    soundboard_stereo = 9,
};
// Ports of the soundboard.
enum t_soundboard_input : int
{
    soundboard_in_signal = 1,
};
enum t_soundboard_output : int
{
    soundboard_out_left = 1,
    soundboard_out_right = 2,
};

t_module* create_soundboard(const char* line);
