// The string and electric-piano family's record: everything the engine learns about this family, through the
// catalogue.
#pragma once

#include "modular/registry/type_registration.h"

// The message id of a module's On/Off switch, the same in every patch.
constexpr int strings_on_off = 65535;

extern const t_module_family strings_family;
