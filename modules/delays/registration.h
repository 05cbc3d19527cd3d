// The delays family's entries under "Effects", and what the category shows of `micro_delay`.
#pragma once

#include "modular/registry/type_registration.h"

void register_delay_effect_types(QELTypeRepositoryFill* registry);

extern const t_class_type_entry micro_delay_entry;
