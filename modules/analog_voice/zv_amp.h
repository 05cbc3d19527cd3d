// The output amplifier of the analog voice, `zv_amp`: multiplies the voice signal by a level, keyboard
// tracking, the envelope and an LFO, and places it in the stereo field with a sine/cosine pan law whose
// position keyboard, envelope and LFO can move. Gains are worked out once per control interval (every 101
// samples at 44100 Hz) and glided per sample in between; the same module under the name `zv_amp_tw3`
// updates about every millisecond instead. Inputs: signal, then keyboard, envelope and LFO for the
// amplitude, then keyboard, envelope and LFO for the pan; outputs left and right. The fifteen parameters
// sit in the record's parameter list, so messages, patch text and reports are the engine's defaults. The
// level starts at 0, below its range: a new module is silent until a level is set.
#pragma once

struct t_module;
class QELTypeRepositoryFill;

// "%f %d %63s": sampling rate, block size, instance name. Both creators name the record's type "zv_amp".
t_module* create_zv_amp(const char* line);
t_module* create_zv_amp_tw3(const char* line);

// Adds `zv_amp` with its ports, messages, texts and creator to the category "Envelopes".
void register_zv_amp_type(QELTypeRepositoryFill* registry);
