// The extra module types that a LuaSynthInterface adds to the registry it fills itself, in the category
// "Lua Synth Custom Modules": class-based types of the class-module bridge, with one inlet "In" per input
// and one outlet "Out" per output, and plain-record types, many of them second names of a family's creator
// (`zv_amp_tw3`, `honest_polyvkey`, `mallet_qn4`, ...). The families stand above the scripting host, so the
// plain types take the creators the program's top layer installed with `install_extra_module_creator`
// (modular/type_registration.h), as it binds the class-based ones; a type without a creator is not
// registered. A name the filled registry already holds keeps its built-in entry.
#pragma once

#include "modular/type_registry.h"

// Adds the extra types that have creators, in their fixed order.
void register_lua_synth_custom_types(QELTypeRepositoryFill* registry);
