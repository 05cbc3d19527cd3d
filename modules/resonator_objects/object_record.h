// What every record of the family shares: its parameter kinds, and the slots it fills alike: the sampling
// rate kept in its float field `rate` (a rate of 0 or below is passed over), a destroy slot that runs the
// record's destructor, and a tick that does nothing; and the row of the switch that turns a record on and
// off.
#pragma once

#include <ostream>
#include <string>

#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"
#include "params/parameter_template.h"

using LinearFloat = Parameter_T<LinearDriver, ParameterFloatValue>;
using LinearInt = Parameter_T<LinearDriver, ParameterIntValue>;
using ExpFloat = Parameter_T<ExponentialDriver, ParameterFloatValue>;

// Sets the three slots of a record of type R.
template <class R> void object_record_install(t_module* record)
{
    record->tick = record_tick_nothing;
    record->set_sampling_rate = record_keep_positive_rate<R, &R::rate>;
    record->destroy = record_destroy_state<R>;
}

// The "module_on_off" row of a record R whose switch is its field `On`: answered and saved as 0 or 1 (the key
// in `KeyWidth` columns), loaded as on for any number but 0. The record's own `Switch` sets it from a
// message, so that it can put the matching process in place.
template <class R, unsigned char R::*On, int KeyWidth> struct t_object_switch
{
    static double answer(const t_module* record) { return record_view<R>(record)->*On; }
    static void save(const t_module* record, std::ostream& out, const char* indent)
    {
        record_write_int(out, indent, "module_on_off", KeyWidth, record_view<R>(record)->*On ? 1 : 0, true);
    }
    static void load(t_module* record, const std::string& text)
    {
        record_state<R>(record)->*On = record_text_int(text) != 0;
    }
    static constexpr t_parameter_row row(int id, void (*Switch)(t_module*, const t_message*, float, int))
    {
        return hook_row(id, "module_on_off")
            .setting_with(Switch)
            .answering_with(answer)
            .saving_with(save)
            .loading_with(load);
    }
};
