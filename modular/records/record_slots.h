// Slots that many plain-record types fill the same way: running the state's destructor, keeping the sampling
// rate, ticking nothing, and seeing the state through a const record; a creator installs them by name, in one
// line each. Also the creator's last step once it has built what its record holds.
#pragma once

#include "modular/records/parameter_table.h"
#include "modular/records/record_creation.h"

// The destroy slot of a state with members that own memory: runs ~T(); module_free_tree frees the block.
template <class T> void record_destroy_state(t_module* record)
{
    record_state<T>(record)->~T();
}

// The state as answers and saves see it: `constexpr auto const_self_of = record_const_state<t_plectre>;`.
template <class T> const T* record_const_state(const t_module* record)
{
    return reinterpret_cast<const T*>(record);
}

// A set_sampling_rate slot that keeps the rate in one float field of the state. A rate of 0 or below would
// divide the next design by zero, so the field keeps the rate it had.
template <auto Field> void record_take_rate(t_module* record, int rate)
{
    using T = typename parameter_table_detail::member<decltype(Field)>::record;
    if (rate > 0)
        record_state<T>(record)->*Field = static_cast<float>(rate);
}

// The tick slot of a type that works only in blocks: run sample by sample, it does nothing.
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
