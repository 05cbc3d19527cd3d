/*
 * Gathers the wave-guide types into one constant family record, pairing labels with registration
 * functions and type names with creators.
 */
#include "modules/wave_guide/wave_guide_family.h"

#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/organ.h"
#include "modules/wave_guide/registration.h"
#include "modules/wave_guide/reverb.h"
#include "modules/wave_guide/spring_reverb.h"
#include "modules/wave_guide/tube.h"

static const t_type_step wave_guide_steps[] = {
    {"Resonators", register_wave_guide_resonator_types},
    {"Effects", register_wave_guide_effect_types},
    {"Generators", register_wave_guide_generator_types},
};

// The text "reverb" selects the tube reverb; the spring reverb has its own entry.
static const t_named_creator wave_guide_creators[] = {
    {"tube", create_tube},
    {"tube4", create_tube4},
    {"spring_reverb", create_spring_reverb},
    {"reverb", create_tube_reverb},
    {"flute_resonator", create_flute_resonator},
    {"organ", create_organ},
};

// The header's extern declaration must be seen first: a namespace-scope const otherwise has
// internal linkage, and other units could not link to it.
const t_module_family wave_guide_family = {"wave_guide", wave_guide_steps, wave_guide_creators, {}};
