// The classic monophonic keyboards `keyboard` (gate, pitch) and `vkeyboard` (gate, pitch, velocity): one
// channel of the synth's MIDI router, high-note priority over four held keys, a 16-sample gate gap when the
// sounding key changes, stretched tuning around key 60 with a random pitch error, and pitch bend along
// 500-sample ramps. Creation lines read "%f %d %f %d %63s": rate, block size, bend range (volts at full
// deflection), MIDI channel (0 follows the synth), instance name. Parameters arrive as MIDI positions 0..127
// by message id (keyboard_ids.h): stretch, error, velocity curve (`vkeyboard`) and the frame count.
#pragma once

#include "modules/midi/keyboard_ids.h"

struct t_module;

t_module* create_keyboard(const char* line);
t_module* create_vkeyboard(const char* line);
