// What the registry learns about the sources family's types: one step for each category the family files
// under, "Generators", "Filters" and "Envelopes", each filing its types there in order. A name the registry
// already knows keeps its first entry.
#pragma once

class QELTypeRepositoryFill;

void register_source_generator_types(QELTypeRepositoryFill* registry);
void register_source_filter_types(QELTypeRepositoryFill* registry);
void register_source_envelope_types(QELTypeRepositoryFill* registry);
