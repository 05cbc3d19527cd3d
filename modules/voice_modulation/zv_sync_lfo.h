// The analog voice's LFO, `zv_sync_lfo`: a plain record with four inputs (clock ticks, gate, amplitude and
// rate modulation in volts) and one output. It runs free at a tempo (one cycle per beat), or spreads one
// cycle over a number of ticks of its clock taken from the tempo-sync table, re-aiming its increment at
// every tick. Five waveforms (sine, skewable triangle, pulse, sample-and-hold and gliding random), a start
// phase spread at random per voice, restart on the gate, a one-shot mode, exponential amplitude and rate
// modulation, and a delay-then-fade envelope after each gate onset. Each waveform is its own block routine,
// installed in the process slot when the wave type changes. The Lua synth registers the type by name.
#pragma once

#include "modules/voice_modulation/voice_modulation_family.h"

struct t_module;

// Message ids of the zv_sync_lfo; scripts and patches carry these numbers, so they never change.
enum t_zv_lfo_param : int
{
    zv_lfo_clock_source = 2,
    zv_lfo_tempo_coarse = 3,
    zv_lfo_tempo_fine = 4,
    zv_lfo_steps = 5,
    zv_lfo_wave_type = 6,
    zv_lfo_wave_polarity = 7,
    zv_lfo_pulse_width = 8,
    zv_lfo_restart = 10,
    zv_lfo_alt_tempo = 11,
    zv_lfo_phase = 12,
    zv_lfo_env_delay = 14,
    zv_lfo_env_fade = 15,
    zv_lfo_reset_on_gate = 16,
    zv_lfo_once = 17,
    zv_lfo_rate_mod = 18,
    zv_lfo_rate_mod_inv = 19,
    zv_lfo_amp_mod = 20,
    zv_lfo_amp_mod_inv = 21,
    zv_lfo_on_off = voice_modulation_on_off,
};
// Ports of the zv_sync_lfo: clock ticks, gate, amplitude and rate modulation in volts.
enum t_zv_lfo_input : int
{
    zv_lfo_in_clock = 1,
    zv_lfo_in_gate = 2,
    zv_lfo_in_amplitude = 3,
    zv_lfo_in_rate = 4,
};
enum t_zv_lfo_output : int
{
    zv_lfo_out_signal = 1
};

// "%f %d %63s": sampling rate, block size, instance name; both envelope floors 2^-14 s, not following the
// voice's prototype.
t_module* create_zv_sync_lfo(const char* line);
// The same with the floors of "env_delay" and "env_fade" and the switch that makes each voice share its
// prototype's clock, phase and random sequence.
t_module* create_zv_sync_lfo_with(const char* line, float delay_floor, float fade_floor,
                                  bool follow_prototype);
