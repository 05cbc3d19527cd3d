// What every record of the family shares: its parameter kinds, and the slots it fills alike: the sampling
// rate kept in its float field `rate` (a rate of 0 or below is passed over), a destroy slot that runs the
// record's destructor, and a tick that does nothing.
#pragma once

#include "modular/records/module.h"
#include "modular/records/record_creation.h"
#include "params/parameter_template.h"

using LinearFloat = Parameter_T<LinearDriver, ParameterFloatValue>;
using LinearInt = Parameter_T<LinearDriver, ParameterIntValue>;
using ExpFloat = Parameter_T<ExponentialDriver, ParameterFloatValue>;

template <class R> void object_record_set_rate(t_module* record, int rate)
{
    if (rate > 0)
        record_state<R>(record)->rate = static_cast<float>(rate);
}

template <class R> void object_record_destroy(t_module* record)
{
    record_state<R>(record)->~R();
}

inline void object_record_tick(t_module*) {}

// Sets the three slots of a record of type R.
template <class R> void object_record_install(t_module* record)
{
    record->tick = object_record_tick;
    record->set_sampling_rate = object_record_set_rate<R>;
    record->destroy = object_record_destroy<R>;
}
