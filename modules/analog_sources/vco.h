// `vco`: the band-limited voltage-controlled oscillator. Pulse and sawtooth are leaky integrals of a train
// of windowed-sinc impulses placed at their exact sub-sample times; the sine comes from a phase accumulator
// and a polynomial; noise and the raw impulse train complete the five waveforms. Pitch and width are worked
// out every 21 samples, and their parameter changes glide over 100 such updates.
#pragma once

struct t_module;

// "%f %d %63s": rate, block size, name.
t_module* create_vco(const char* line);

// The impulse of every `vco`: twelve zero crossings of a sinc under a raised-cosine window, 32 points per
// sample (385 values), filled once per process.
constexpr int vco_impulse_size = 385;
const float* vco_impulse_table();
