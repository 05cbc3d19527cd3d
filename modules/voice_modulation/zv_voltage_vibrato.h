// `zv_voltage_vibrato`, a plain record between a voice's pitch signal (volts, one per octave) and its
// oscillator: it copies the pitch and adds a sine vibrato whose depth is a fixed amount plus a part from the
// mod wheel of the voice's MIDI channel. At every gate onset the vibrato waits a delay, fades in, holds
// while the gate is on and fades out after it falls; each note draws a small random deviation of the rate,
// and a faster note gets a proportionally smaller depth. Registered among the effects.
#pragma once

class QELTypeRepositoryFill;
struct t_module;

// "%f %d %d %63s": sampling rate, block size, MIDI channel (1..16; 0 follows the synth's), instance name.
t_module* create_zv_voltage_vibrato(const char* line);
void register_zv_voltage_vibrato_type(QELTypeRepositoryFill* registry);
