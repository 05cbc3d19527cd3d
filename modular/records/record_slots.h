// Slots many plain-record types fill the same way: one template each instead of a small function per type.
#pragma once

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

// The one-frame slot of a type with nothing to do frame by frame.
inline void record_tick_nothing(t_module*) {}

// A creator's answer once it has built what its record holds: the record, or none when building failed
// (the half-built record is released with all it holds).
inline t_module* record_built(t_module* record, bool built)
{
    if (built)
        return record;
    module_free_tree(record);
    return nullptr;
}
