// The family's entries in the "Effects" category: the two guitar strings with their texts, ports,
// creation argument and creators.
#pragma once

class QELTypeRepositoryFill;

void register_string_effect_types(QELTypeRepositoryFill* registry);
void register_string_generator_types(QELTypeRepositoryFill* registry);
