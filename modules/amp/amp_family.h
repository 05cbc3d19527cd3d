// The guitar amplifier and distortion family's record: everything the engine learns about this family,
// through the catalogue.
#pragma once

#include "modular/registry/type_registration.h"

extern const t_module_family amp_family;
