// The wave-guide family: the tube network engine and the types built on it (`tube`, `tube4`, the tube
// reverb `reverb`), and the spring reverb.
#pragma once

#include "modular/registry/type_registration.h"

extern const t_module_family wave_guide_family;
