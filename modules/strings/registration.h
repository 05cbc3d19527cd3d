// The family's entries in the "Effects" category: the two guitar strings with their texts, ports,
// creation argument and creators.
#pragma once

class QELTypeRepositoryFill;

void register_string_effect_types(QELTypeRepositoryFill* registry);

// The tine resonator's entry in the "Resonators" category.
void register_string_resonator_types(QELTypeRepositoryFill* registry);
