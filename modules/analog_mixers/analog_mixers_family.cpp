/*
 * Gathers the mixers, switches and selectors into one constant record for the registry: labelled
 * registration steps, creators found by type name, and rows for the class-based modules. The names
 * "volume" and "slider" lead to the same creator.
 */
#include "modules/analog_mixers/analog_mixers_family.h"

#include "modular/records/class_module_bridge.h"
#include "modules/analog_mixers/class_mixers.h"
#include "modules/analog_mixers/gains.h"
#include "modules/analog_mixers/registration.h"
#include "modules/analog_mixers/switches.h"

// Pairs a label with the function that registers the types under it; the functions are just
// referred to here, not called.
static const t_type_step analog_mixers_steps[] = {
    {"Default", register_default_types},      {"Envelopes", register_gain_types},
    {"Mixers", register_mixer_types},         {"Routing", register_routing_types},
    {"Effects", register_mixer_effect_types},
};

// Other families find these creators by type name.
static const t_named_creator analog_mixers_creators[] = {
    {"gain", create_gain},         {"gain2", create_gain2},       {"gain3", create_gain3},
    {"gain4", create_gain4},       {"lin_gain", create_lin_gain}, {"volume", create_volume},
    {"slider", create_volume},     {"knob", create_knob},         {"plus", create_plus},
    {"panpot", create_panpot},     {"on_off", create_on_off},     {"on_off2", create_on_off2},
    {"on_off3", create_on_off3},   {"on_off4", create_on_off4},   {"selector", create_selector},
    {"inverter", create_inverter}, {"hold", create_hold},
};

// One category shared by the class rows below, whose second field is the format of their creation
// arguments.
constexpr const char* custom = lua_synth_custom_category;
static const t_class_module_type analog_mixers_classes[] = {
    class_module_row<MixerWithGain3>("MixerWithGain3", "", custom),
    class_module_row<MixerWithGain4>("MixerWithGain4", "", custom),
    class_module_row<ScalerModule>("ScalerModule", "%f %f", custom),
    class_module_row<SmoothStereoSelector>("SmoothStereoSelector", "", custom),
    class_module_row<StereoVolumeWithSideChain>("StereoVolumeWithSideChain", "", custom),
};

// The header's `extern` declaration gives this constant external linkage; without that include it
// would be private to this source.
const t_module_family analog_mixers_family = {"analog_mixers", analog_mixers_steps, analog_mixers_creators,
                                              analog_mixers_classes};
