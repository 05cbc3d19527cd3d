/*
 * Gathers the family's type registrations, each under its category, and its directly named
 * creators into the one record that describes it.
 */
#include "modules/analog_voice/analog_voice_family.h"

#include "modules/analog_voice/zv_amp.h"
#include "modules/analog_voice/zv_multimode_filter.h"
#include "modules/analog_voice/zv_noise.h"
#include "modules/analog_voice/zv_vadsr.h"
#include "modules/analog_voice/zv_vco.h"

static const t_type_step analog_voice_steps[] = {
    {"Generators", register_zv_vco_type},
    {"Filters", register_zv_multimode_filter_type},
    {"Envelopes", register_zv_amp_type},
    {"Envelopes", register_zv_vadsr_type},
};

// These names lead straight to a creator and have no step in the list above.
static const t_named_creator analog_voice_creators[] = {
    {"zv_noise", create_zv_noise},
    {"zv_amp_tw3", create_zv_amp_tw3},
};

const t_module_family analog_voice_family = {"analog_voice", analog_voice_steps, analog_voice_creators, {}};
