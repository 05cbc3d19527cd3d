// What the "Effects" category shows of the family's stereo effect slot `multi_effect`.
#pragma once

#include "modular/registry/type_registration.h"

extern const t_class_type_entry multi_effect_entry;
