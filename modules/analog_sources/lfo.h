// `lfo`: a low-frequency oscillator with triangle, square, cubic sine and random waveforms, free running or
// following the host's tempo and transport through the synth's sync input (capability `host_sync`). Two
// lamps show which half of the cycle it is in.
#pragma once

struct t_module;

// "%f %d %63s": rate, block size, name.
t_module* create_lfo(const char* line);
