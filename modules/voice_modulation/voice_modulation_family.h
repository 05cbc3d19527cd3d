// The voice-modulation family's record: the LFOs, the vibrato, the five-segment envelope, the modulation
// matrix, the delayed fade and the parameter proxy, as the engine learns of them through the catalogue.
#pragma once

#include "modular/registry/type_registration.h"

// The message id that switches any of the family's modules on or off; patches carry it, so it never changes.
constexpr int voice_modulation_on_off = 65535;

extern const t_module_family voice_modulation_family;
