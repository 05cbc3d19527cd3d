// `electric_guitar_string`: the electric guitar string (waveguide model with its dispersion in the finger's
// junction). Creation line "rate block semitones name". Inputs: those of `guitar_string` and the palm-mute
// corner's modulation; outputs: the waves leaving ("Output +") and arriving at ("Output -") the bridge.
#pragma once

struct t_module;

t_module* create_electric_guitar_string(const char* line);
