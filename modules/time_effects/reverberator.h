// `reverberator`: a stereo reverb of a predelay with two early taps and four recirculating lines, each with
// an allpass diffuser folded in, a low-frequency blocker and a damping low-pass, mixed through a
// Householder reflection and a rotation; equal-power dry/wet with 100 ms ramps and a click-free bypass.
// Inputs and outputs: left, right.
#pragma once

struct t_module;

// "%f %d %63s": rate, block size, name.
t_module* create_reverberator(const char* line);

// The delay length of table entry `index` (0..9) at a room ratio and sample rate, lowered to a prime.
int reverb_prime_delay_length(int index, float ratio, float rate);

// The multi-effect's reverbs: ClubReverb, HallReverb, LargeHallReverb.
constexpr int reverberator_preset_count = 3;
const char* reverberator_preset_name(int index);
// The block body, "}" included.
const char* reverberator_preset_text(int index);
