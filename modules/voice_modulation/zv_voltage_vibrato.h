// `zv_voltage_vibrato`, a plain record between a voice's pitch signal (volts, one per octave) and its
// oscillator: it copies the pitch and adds a sine vibrato whose depth is a fixed amount plus a part from the
// mod wheel of the voice's MIDI channel. At every gate onset the vibrato waits a delay, fades in, holds
// while the gate is on and fades out after it falls; each note draws a small random deviation of the rate,
// and a faster note gets a proportionally smaller depth. Registered among the effects.
#pragma once

#include "modules/voice_modulation/voice_modulation_family.h"

class QELTypeRepositoryFill;
struct t_module;

// Message ids of the zv_voltage_vibrato; scripts and patches carry these numbers, so they never change.
enum t_vibrato_param : int
{
    vibrato_error = 2,
    vibrato_delay = 3,
    vibrato_fade = 4,
    vibrato_rate = 5,
    vibrato_modwheel_depth = 6,
    vibrato_amount = 7,
    vibrato_on_off = voice_modulation_on_off,
};
// Ports of the zv_voltage_vibrato.
enum t_vibrato_input : int
{
    vibrato_in_gate = 1,
    vibrato_in_pitch = 2,
};
enum t_vibrato_output : int
{
    vibrato_out_pitch = 1
};

// "%f %d %d %63s": sampling rate, block size, MIDI channel (1..16; 0 follows the synth's), instance name.
t_module* create_zv_voltage_vibrato(const char* line);
void register_zv_voltage_vibrato_type(QELTypeRepositoryFill* registry);
