// The family's entries in the "Generators" category: the plucking and damper exciters with their texts,
// ports, messages, creation arguments and creators.
#pragma once

class QELTypeRepositoryFill;

void register_string_generator_types(QELTypeRepositoryFill* registry);
