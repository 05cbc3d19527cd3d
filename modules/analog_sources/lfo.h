// `lfo`: a low-frequency oscillator with triangle, square, cubic sine and random waveforms, free running or
// following the host's tempo and transport through the synth's sync input (capability `host_sync`). Two
// lamps show which half of the cycle it is in.
#pragma once

struct t_module;

// Message ids of the lfo; scripts and patches carry these numbers, so they never change.
enum t_lfo_param : int
{
    lfo_frequency = 1,
    lfo_wave_type = 2,
    lfo_first_lamp = 3,
    lfo_second_lamp = 4,
    lfo_tempo_display = 5,
    lfo_sync_on = 7,
    lfo_sync_ratio = 8,
};
// Its one port, numbered from 1.
enum t_lfo_output : int
{
    lfo_out_signal = 1
};

// "%f %d %63s": rate, block size, name.
t_module* create_lfo(const char* line);
