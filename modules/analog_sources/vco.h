// `vco`: the band-limited voltage-controlled oscillator. Pulse and sawtooth are leaky integrals of a train
// of windowed-sinc impulses placed at their exact sub-sample times; the sine comes from a phase accumulator
// and a polynomial; noise and the raw impulse train complete the five waveforms. Pitch and width are worked
// out every 21 samples, and their parameter changes glide over 100 such updates.
#pragma once

struct t_module;

// Message ids of the vco; scripts and patches carry these numbers, so they never change.
enum t_vco_param : int
{
    vco_coarse = 1,
    vco_fine = 2,
    vco_range = 3,
    vco_wave_type = 4,
    vco_fm1 = 5,
    vco_fm2 = 6,
    vco_pulse_width = 7,
    vco_pulse_width_mod = 8,
    vco_frequency_display = 9,
};
// Ports of the vco, numbered from 1.
enum t_vco_input : int
{
    vco_in_fm1 = 1,
    vco_in_fm2 = 2,
    vco_in_pwm = 3,
};
enum t_vco_output : int
{
    vco_out_signal = 1
};

// "%f %d %63s": rate, block size, name.
t_module* create_vco(const char* line);

// The impulse of every `vco`: twelve zero crossings of a sinc under a raised-cosine window, 32 points per
// sample (385 values), filled once per process.
constexpr int vco_impulse_size = 385;
const float* vco_impulse_table();
