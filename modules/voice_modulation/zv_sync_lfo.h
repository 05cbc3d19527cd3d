// The analog voice's LFO, `zv_sync_lfo`: a plain record with four inputs (clock ticks, gate, amplitude and
// rate modulation in volts) and one output. It runs free at a tempo (one cycle per beat), or spreads one
// cycle over a number of ticks of its clock taken from the tempo-sync table, re-aiming its increment at
// every tick. Five waveforms (sine, skewable triangle, pulse, sample-and-hold and gliding random), a start
// phase spread at random per voice, restart on the gate, a one-shot mode, exponential amplitude and rate
// modulation, and a delay-then-fade envelope after each gate onset. Each waveform is its own block routine,
// installed in the process slot when the wave type changes. The Lua synth registers the type by name.
#pragma once

struct t_module;

// "%f %d %63s": sampling rate, block size, instance name; both envelope floors 2^-14 s, not following the
// voice's prototype.
t_module* create_zv_sync_lfo(const char* line);
// The same with the floors of "env_delay" and "env_fade" and the switch that makes each voice share its
// prototype's clock, phase and random sequence.
t_module* create_zv_sync_lfo_with(const char* line, float delay_floor, float fade_floor,
                                  bool follow_prototype);
