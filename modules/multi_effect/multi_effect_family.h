// The record of the multi-effect family: the stereo effect slot `multi_effect`, filed under "Effects".
#pragma once

#include "modular/registry/type_registration.h"

extern const t_module_family multi_effect_family;
