// The filters family: the first-order, second-order and voltage-controlled filters of the "Filters"
// category and the signal capture modules `holder` and `repeater` of "Effects".
#pragma once

#include "modular/registry/type_registration.h"

extern const t_module_family analog_filters_family;
