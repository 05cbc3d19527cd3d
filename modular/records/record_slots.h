// Slots many plain-record types fill the same way: one template each instead of a small function per type.
#pragma once

#include <cstdarg>

#include "modular/records/module.h"
#include "modular/records/record_creation.h"

// The one-frame slot of a type whose block process serves for a single frame as well.
template <void (*Process)(t_module*, int)> void record_tick_by_process(t_module* record)
{
    Process(record, 1);
}

// Installs the type's block process and, as its one-frame slot, the same process over one frame.
template <void (*Process)(t_module*, int)> void record_install_process(t_module* record)
{
    record->process = Process;
    record->tick = record_tick_by_process<Process>;
}

// A set_sampling_rate slot that keeps the new rate in the state's field.
template <class T, float T::*Rate> void record_keep_rate(t_module* record, int rate)
{
    record_state<T>(record)->*Rate = static_cast<float>(rate);
}

// The same for a type that divides by its rate: a rate of 0 or less is refused and the old one stays.
template <class T, float T::*Rate> void record_keep_positive_rate(t_module* record, int rate)
{
    if (rate > 0)
        record_state<T>(record)->*Rate = static_cast<float>(rate);
}

// The destroy slot of a type whose state holds members with destructors (parameter objects, buffers).
template <class T> void record_destroy_state(t_module* record)
{
    record_state<T>(record)->~T();
}

// A get_capability slot that answers 1 for one code and 0 for every other.
template <int Code> int record_has_capability(t_module*, int code, ...)
{
    return code == Code ? 1 : 0;
}

// A set_capability slot for one code whose one argument is a pointer: `Take` gets it with the record and
// gives the answer; every other code answers 0.
template <int Code, class P, int (*Take)(t_module*, P*)>
int record_take_capability(t_module* record, int code, ...)
{
    if (code != Code)
        return 0;
    va_list arguments;
    va_start(arguments, code);
    P* argument = va_arg(arguments, P*);
    va_end(arguments);
    return Take(record, argument);
}
