// The oscillator `zv_vco` of the analog voice: one audio output in one of five waveforms (0 sine,
// 1 band-limited sawtooth, 2 band-limited pulse, 3 noise, 4 synchronised pulse), tuned by octave, semitone
// and fine offsets, with two exponential frequency-modulation inputs (input 2 carries the keyboard's pitch,
// 1 V per octave at depth 64; 0 V at zero tuning plays 261.6256 Hz), pulse-width modulation, a sub-octave,
// a hard-sync mode against an internal master, and a one-shot pitch envelope started by the gate on input 1.
// The record keeps its settings in its own fields, reached through parameter messages by id and through its
// own patch-text lines; its parameter list stays empty. Creation lines read "%f %d %63s": sample rate,
// block size, instance name.
#pragma once

struct t_module;
class QELTypeRepositoryFill;

// Null without a positive, finite sample rate or when memory is short.
t_module* create_zv_vco(const char* line);

// Adds `zv_vco` with its port names and creation arguments to the category "Generators".
void register_zv_vco_type(QELTypeRepositoryFill* registry);
