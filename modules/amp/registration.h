// The family's entries in the "Effects" category: `tone_stack` and `gtr_amp`, and what the category shows
// of `guitar_amplifier` and `guitar_cabinet`.
#pragma once

#include "modular/registry/type_registration.h"

void register_amp_effect_types(QELTypeRepositoryFill* registry);

extern const t_class_type_entry guitar_amplifier_entry;
extern const t_class_type_entry guitar_cabinet_entry;
