// The engine's own class-based types, as a family record like the module families' (modular/registry/
// type_registration.h), so that the table of class-based types is one list whatever holds the class.
#pragma once

#include "modular/registry/type_registration.h"

extern const t_module_family engine_family;
