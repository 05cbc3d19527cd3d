// The output amplifier of the analog voice, `zv_amp`: multiplies the voice signal by a level, keyboard
// tracking, the envelope and an LFO, and places it in the stereo field with a sine/cosine pan law whose
// position keyboard, envelope and LFO can move. Gains are worked out once per control interval (every 101
// samples at 44100 Hz) and glided per sample in between; the same module under the name `zv_amp_tw3`
// updates about every millisecond instead. Inputs: signal, then keyboard, envelope and LFO for the
// amplitude, then keyboard, envelope and LFO for the pan; outputs left and right. The fifteen parameters
// sit in the record's parameter list, so messages, patch text and reports are the engine's defaults. The
// level starts at 0, below its range: a new module is silent until a level is set.
#pragma once

#include "modules/analog_voice/voice_ids.h"

struct t_module;

// Message ids of the amplifier; scripts and patches carry these numbers, so they never change.
enum t_zv_amp_param : int
{
    zv_amp_on_off = analog_voice_on_off,
    zv_amp_level = 1,
    zv_amp_amp_mod_kbd = 2,
    zv_amp_amp_mod_kbd_inv = 3,
    zv_amp_amp_mod_env = 4,
    zv_amp_amp_mod_env_inv = 5,
    zv_amp_amp_mod_lfo = 6,
    zv_amp_amp_mod_lfo_inv = 7,
    zv_amp_pan_pot = 8,
    zv_amp_pan_mod_kbd = 9,
    zv_amp_pan_mod_kbd_inv = 10,
    zv_amp_pan_mod_env = 11,
    zv_amp_pan_mod_env_inv = 12,
    zv_amp_pan_mod_lfo = 13,
    zv_amp_pan_mod_lfo_inv = 14,
};
// Ports of the amplifier, numbered from 1: the signal, then the six modulation inputs in the order above.
enum t_zv_amp_input : int
{
    zv_amp_in_signal = 1
};
enum t_zv_amp_output : int
{
    zv_amp_out_left = 1,
    zv_amp_out_right = 2,
};
class QELTypeRepositoryFill;

// "%f %d %63s": sampling rate, block size, instance name. Both creators name the record's type "zv_amp".
t_module* create_zv_amp(const char* line);
t_module* create_zv_amp_tw3(const char* line);

// Adds `zv_amp` with its ports, messages, texts and creator to the category "Envelopes".
void register_zv_amp_type(QELTypeRepositoryFill* registry);
