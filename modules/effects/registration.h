// What the "Effects" category shows of the family's `eq_band` and `magic_eq`. `dalvo_eq` reaches scripts
// through the Lua synth's own list.
#pragma once

#include "modular/registry/type_registration.h"

extern const t_class_type_entry eq_band_entry;
extern const t_class_type_entry magic_eq_entry;
