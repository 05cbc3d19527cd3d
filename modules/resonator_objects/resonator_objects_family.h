// The resonator objects family's record: the coupled resonator and the noise-blended mallets, through the
// catalogue.
#pragma once

#include "modular/registry/type_registration.h"

// The message id that switches any of the family's modules on or off; patches carry it, so it never changes.
constexpr int resonator_objects_on_off = 65535;

extern const t_module_family resonator_objects_family;

// The family's entries in "Resonators" and "Generators".
void register_resonator_object_types(QELTypeRepositoryFill* registry);
void register_blend_mallet_types(QELTypeRepositoryFill* registry);
