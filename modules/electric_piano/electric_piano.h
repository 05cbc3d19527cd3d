// `electric_piano`: one voice of a tine electric piano. A hammer strikes the tine after a pitch-dependent
// delay; the tine and its tone bar ring as four damped two-pole resonators (a tone mode at the played pitch,
// two tine modes above it and a noise resonator); a felt damper knocks filtered noise in at key-down and
// key-up; a magnetic pickup (pickup_stage.h) turns the resonators' motion into the output.
// Creation line "rate block name". Inputs: gate, pitch (1 V per octave, 0 = middle C), velocity (-1..1),
// damper gate, external force; output: the pickup. Its 26 parameters (ids 1..26) are direct values
// registered in the record's parameter list, so messages, patch text and notices go through the engine's
// defaults.
#pragma once

struct t_module;

t_module* create_electric_piano(const char* line);
