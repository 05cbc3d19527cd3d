/*
 * Gathers the family's class modules, registration step and named creator into the one record that
 * the registry side takes.
 */
#include "modules/distortion/distortion_family.h"

#include "modular/records/class_module_bridge.h"
#include "modules/distortion/dist_waveshaper.h"
#include "modules/distortion/distortion.h"
#include "modules/distortion/effect_eq_3.h"
#include "modules/distortion/registration.h"

constexpr const char* custom = lua_synth_custom_category;
static const t_class_module_type distortion_classes[] = {
    class_module_row<DistWaveshaperModule>("DistWaveshaperModule", "", "Effects", &dist_waveshaper_entry),
    class_module_row<DistWaveshaperWithToneModule>("DistWaveshaperWithToneModule", "", custom),
    // Only the multi-effect creates it.
    class_module_row<EffectEq3>("EffectEq3", "", nullptr),
};

static const t_type_step distortion_steps[] = {
    {"Effects", register_distortion_effect_types},
};

// The multi-effect finds the distortion by type name.
static const t_named_creator distortion_creators[] = {
    {"distortion", create_distortion},
};

// A const object at namespace scope is private to its file by default in C++; the extern
// declaration in the included header is what lets other files link to this one.
const t_module_family distortion_family = {"distortion", distortion_steps, distortion_creators,
                                           distortion_classes};
