// `guitar_string`: the acoustic guitar string (waveguide model with body filters, bridge dispersion and two
// outlet gains). Creation line "rate block semitones name": the open string sits `semitones` above middle C.
// Inputs: palm mute, left-hand mute, right-hand trigger, left-hand trigger, fret pitch, pitch bend,
// velocity; outputs: the bridge signal and its compensation copy.
#pragma once

struct t_module;

t_module* create_guitar_string(const char* line);
