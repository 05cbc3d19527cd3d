// The envelope generator of the analog voice, `zv_vadsr`: a gate (input 1) drives an attack, decay,
// sustain and release envelope (output 1) with linear or exponential segments. The modulation input
// (input 2, neutral at 0.5) is read at each attack to scale the peak level and the attack time. The
// sustain level itself falls to 0 over "sustain_time"; a free-running mode finishes the envelope after a
// short gate; four loop modes repeat parts of it; legato bridges short gate gaps; a retrigger with the
// envelope still sounding first fades to 0 over a millisecond. The module tells the voice's time saver
// (`can_stop_voice`) when its envelope is idle. The twelve parameters sit in the record's parameter list,
// so messages, patch text and reports are the engine's defaults.
#pragma once

#include "modules/analog_voice/voice_ids.h"

struct t_module;

// Message ids of the envelope; scripts and patches carry these numbers, so they never change.
enum t_zv_vadsr_param : int
{
    zv_vadsr_attack = 1,
    zv_vadsr_decay = 2,
    zv_vadsr_sustain = 3,
    zv_vadsr_release = 4,
    zv_vadsr_lin_exp = 5,
    zv_vadsr_sustain_time = 6,
    zv_vadsr_amp_mod = 7,
    zv_vadsr_attack_mod = 8,
    zv_vadsr_legato = 15,
    zv_vadsr_free_run = 16,
    zv_vadsr_loop = 17,
    zv_vadsr_on_off = analog_voice_on_off,
};
// Ports of the envelope, numbered from 1.
enum t_zv_vadsr_input : int
{
    zv_vadsr_in_gate = 1,
    zv_vadsr_in_modulation = 2,
};
enum t_zv_vadsr_output : int
{
    zv_vadsr_out_envelope = 1
};
class QELTypeRepositoryFill;

// "%f %d %f %f %f %f [%d] %63s": sampling rate, block size, the defaults of attack, decay, sustain and
// release, an optional pass-through flag (set when above 0: while switched off the module then copies the
// gate to its output) and the instance name.
t_module* create_zv_vadsr(const char* line);

// Adds `zv_vadsr` with its ports, creation arguments, messages, texts and creator to the category
// "Envelopes".
void register_zv_vadsr_type(QELTypeRepositoryFill* registry);
