// What the registry learns about the sources family's types: the generators (`constant`, `lfo`, `vco`,
// `vcs`, `noise`, in the category's order), the comb filter under "Filters", and the envelope generators,
// `pr`, `portamento` and `vca` under "Envelopes". A name the registry already knows keeps its first entry.
#pragma once

class QELTypeRepositoryFill;

void register_source_generator_types(QELTypeRepositoryFill* registry);
void register_comb_type(QELTypeRepositoryFill* registry);
void register_source_envelope_types(QELTypeRepositoryFill* registry);
