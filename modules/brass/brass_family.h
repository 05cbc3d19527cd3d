// The brass wind instrument family: the "brass" type in the "Generators" category.
#pragma once

#include "modular/registry/type_registration.h"

extern const t_module_family brass_family;
