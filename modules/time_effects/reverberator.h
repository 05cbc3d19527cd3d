// `reverberator`: a stereo reverb of a predelay with two early taps and four recirculating lines, each with
// an allpass diffuser folded in, a low-frequency blocker and a damping low-pass, mixed through a
// Householder reflection and a rotation; equal-power dry/wet with 100 ms ramps and a click-free bypass.
// Inputs and outputs: left, right.
#pragma once

struct t_module;

// Message ids of the reverberator; scripts and patches carry these numbers, so they never change.
enum t_reverberator_param : int
{
    reverberator_size = 1,
    reverberator_decay = 2,
    reverberator_low_freq_cutoff = 3,
    reverberator_cutoff = 4,
    reverberator_diffusion = 5,
    reverberator_mix = 6,
    reverberator_bypass = 7,
};
// Ports of the reverberator.
enum t_reverberator_input : int
{
    reverberator_in_left = 1,
    reverberator_in_right = 2,
};
enum t_reverberator_output : int
{
    reverberator_out_left = 1,
    reverberator_out_right = 2,
};

// "%f %d %63s": rate, block size, name.
t_module* create_reverberator(const char* line);

// The delay length of table entry `index` (0..9) at a room ratio and sample rate, lowered to a prime.
int reverb_prime_delay_length(int index, float ratio, float rate);

// The multi-effect's reverbs: ClubReverb, HallReverb, LargeHallReverb.
constexpr int reverberator_preset_count = 3;
const char* reverberator_preset_name(int index);
// The block body, "}" included.
const char* reverberator_preset_text(int index);
