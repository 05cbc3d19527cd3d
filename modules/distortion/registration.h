// The family's entries in the "Effects" category: `distortion`, and what the category shows of
// `dist_waveshaper`. The tone variant of the waveshaper reaches scripts through the Lua synth's own list;
// `effect_eq_3` has no entry.
#pragma once

#include "modular/registry/type_registration.h"

void register_distortion_effect_types(QELTypeRepositoryFill* registry);

extern const t_class_type_entry dist_waveshaper_entry;
