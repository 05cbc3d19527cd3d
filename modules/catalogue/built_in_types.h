// The program's catalogue of built-in module types. The engine does not link the module families, so the
// top layer of every program (the plug-in, the standalone application, tests that build real graphs) calls
// `install_built_in_types` once at start-up, before the first registry is filled or synth is built: it
// installs the catalogue record below (modular/registry/type_registration.h), which lists every family's record, the
// top-level categories in fill order and the extra types of the Lua synth. A new family adds one line to
// family_list.h and touches nothing else here.
#pragma once

#include "modular/registry/type_registration.h"

const t_type_catalogue& built_in_type_catalogue();

void install_built_in_types();

// The fills of the three mixed categories, "Generators", "Envelopes" and "Effects", from the installed
// catalogue: every family files its own entries, and the category then stands in its fixed order. What the
// registry already holds under a name is kept as it is, so filling again adds nothing.
void register_generator_types(QELTypeRepositoryFill* registry);
void register_envelope_types(QELTypeRepositoryFill* registry);
void register_effect_types(QELTypeRepositoryFill* registry);
