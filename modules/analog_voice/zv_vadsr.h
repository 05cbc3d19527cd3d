// The envelope generator of the analog voice, `zv_vadsr`: a gate (input 1) drives an attack, decay,
// sustain and release envelope (output 1) with linear or exponential segments. The modulation input
// (input 2, neutral at 0.5) is read at each attack to scale the peak level and the attack time. The
// sustain level itself falls to 0 over "sustain_time"; a free-running mode finishes the envelope after a
// short gate; four loop modes repeat parts of it; legato bridges short gate gaps; a retrigger with the
// envelope still sounding first fades to 0 over a millisecond. The module tells the voice's time saver
// (`can_stop_voice`) when its envelope is idle. The twelve parameters sit in the record's parameter list,
// so messages, patch text and reports are the engine's defaults.
#pragma once

struct t_module;
class QELTypeRepositoryFill;

// "%f %d %f %f %f %f [%d] %63s": sampling rate, block size, the defaults of attack, decay, sustain and
// release, an optional pass-through flag (set when above 0: while switched off the module then copies the
// gate to its output) and the instance name.
t_module* create_zv_vadsr(const char* line);

// Adds `zv_vadsr` with its ports, creation arguments, messages, texts and creator to the category
// "Envelopes".
void register_zv_vadsr_type(QELTypeRepositoryFill* registry);
