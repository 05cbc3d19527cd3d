// Registering a class module's parameters in one call: the order given is the order they are listed,
// saved and reported in, and each registration calls parameterChanged as registerParameter does.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "modular/records/standard_module.h"

inline void register_parameters(StandardModule& module, std::initializer_list<Parameter*> parameters,
                                uint32_t flags = 0)
{
    for (Parameter* parameter : parameters)
        module.registerParameter(parameter, flags);
}
