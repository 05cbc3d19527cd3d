// The record of the time-based effects family: tempo-synced chorus and the other modulated-delay,
// reverberation, wah, tremolo and phaser types, filed under "Effects".
#pragma once

#include "modular/registry/type_registration.h"

// The message id that switches any of the family's modules on or off; patches carry it, so it never changes.
constexpr int time_effects_on_off = 65535;

extern const t_module_family time_effects_family;
