/*
 * Ties three groups of type registrations, generators, filters and envelopes, to one family
 * record, whose last two fields stay empty.
 */
#include "modules/analog_sources/analog_sources_family.h"

#include "modules/analog_sources/source_registrations.h"

static const t_type_step analog_sources_steps[] = {
    {"Generators", register_source_generator_types},
    {"Filters", register_source_filter_types},
    {"Envelopes", register_source_envelope_types},
};

const t_module_family analog_sources_family = {"analog_sources", analog_sources_steps, {}, {}};
