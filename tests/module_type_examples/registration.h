// What the registry shows of the examples' class-based `dc_blocker`, and the step that files their plain
// types under "Generators".
#pragma once

#include "modular/registry/type_registration.h"

extern const t_class_type_entry dc_blocker_entry;

void register_example_generator_types(QELTypeRepositoryFill* registry);
