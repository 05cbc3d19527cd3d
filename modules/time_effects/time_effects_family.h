// The record of the time-based effects family: tempo-synced chorus and the other modulated-delay,
// reverberation, wah, tremolo and phaser types, filed under "Effects".
#pragma once

#include "modular/type_registration.h"

extern const t_module_family time_effects_family;
