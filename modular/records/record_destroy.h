// The destroy slot of a plain-record type whose state holds members that must be destroyed (parameters,
// ramps, strings): runs the state's destructor; the engine frees the record as it frees any other.
#pragma once

#include "modular/records/module.h"
#include "modular/records/record_creation.h"

template <class T> void record_destroy(t_module* record)
{
    record_state<T>(record)->~T();
}
