// The extra module types that a LuaSynthInterface adds to the registry it fills itself, in the category
// `lua_synth_custom_category` ("Lua Synth Custom Modules"): the names the installed catalogue lists as extra
// types (modular/registry/type_registration.h), in its order. A name that an installed family lists among its
// class-based types is registered with the row's creator and one inlet "In" per input and one outlet "Out"
// per output; any other takes the plain creator installed under that name, without port names (many are
// second names of a family's creator: `zv_amp_tw3`, `honest_polyvkey`, ...). A name without a creator is
// not registered; a name the filled registry already holds keeps its built-in entry.
#pragma once

#include "modular/registry/type_registry.h"

// Adds the extra types that have creators, in their fixed order.
void register_lua_synth_custom_types(QELTypeRepositoryFill* registry);
