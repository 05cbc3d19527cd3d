// The string machine family's record: the general physical string and the small class-based modules of the
// guitar-synthesizer voice, as the engine learns of them through the catalogue.
#pragma once

#include "modular/registry/type_registration.h"

extern const t_module_family string_machine_family;
