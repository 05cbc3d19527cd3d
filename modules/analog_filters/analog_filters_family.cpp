/*
 * Gathers the family into one constant: a table of registration steps, each filling one category,
 * and a table that maps type names to creators. A new filter needs an entry in both places, in the
 * creators here and in the entries its registration step walks.
 */
#include "modules/analog_filters/analog_filters_family.h"

#include "modules/analog_filters/filter_registration.h"
#include "modules/analog_filters/first_order.h"
#include "modules/analog_filters/holder.h"
#include "modules/analog_filters/repeater.h"
#include "modules/analog_filters/second_order.h"

static const t_type_step analog_filters_steps[] = {
    {"Filters", register_filter_types},
    {"Effects", register_capture_types},
};

// The catalogue finds these creators by type name.
static const t_named_creator analog_filters_creators[] = {
    {"vlowpass2", create_vlowpass2},   {"vhighpass2", create_vhighpass2}, {"vlowpass4", create_vlowpass4},
    {"bandpass2", create_bandpass2},   {"lowpass1", create_lowpass1},     {"lowpass2", create_lowpass2},
    {"sbandpass2", create_sbandpass2}, {"highpass1", create_highpass1},   {"vbandpass2", create_vbandpass2},
    {"repeater", create_repeater},     {"holder", create_holder},
};

const t_module_family analog_filters_family = {
    "analog_filters", analog_filters_steps, analog_filters_creators, {}};
