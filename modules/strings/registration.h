// The family's catalogue entries, one function per category: texts, ports, creation arguments and creators.
#pragma once

class QELTypeRepositoryFill;

// The "Effects" entries: the two guitar strings, the pickups and the two bodies.
void register_string_effect_types(QELTypeRepositoryFill* registry);

// The tine resonator's entry in the "Resonators" category.
void register_string_resonator_types(QELTypeRepositoryFill* registry);

// The family's "Generators" entries: the exciters and the tone wheel.
void register_string_generator_types(QELTypeRepositoryFill* registry);
