/*
 * Gathers the string modules' registration steps and creators into the one constant record that
 * the engine reads.
 */
#include "modules/strings/strings_family.h"

#include "modules/strings/electric_guitar_string.h"
#include "modules/strings/fork.h"
#include "modules/strings/guitar_pickup.h"
#include "modules/strings/guitar_soundboard.h"
#include "modules/strings/guitar_string.h"
#include "modules/strings/noise_damper.h"
#include "modules/strings/pick_up.h"
#include "modules/strings/plectre.h"
#include "modules/strings/registration.h"
#include "modules/strings/soundboard.h"
#include "modules/strings/tone_wheel.h"

static const t_type_step strings_steps[] = {
    {"Effects", register_string_effect_types},
    {"Generators", register_string_generator_types},
    {"Resonators", register_string_resonator_types},
};

// Pairs a module name with the function that builds it from a creation line, so a new module needs
// its header above and an entry here.
static const t_named_creator strings_creators[] = {
    {"guitar_string", create_guitar_string},
    {"electric_guitar_string", create_electric_guitar_string},
    {"plectre", create_plectre},
    {"noise_damper", create_noise_damper},
    {"fork", create_fork},
    {"pick_up", create_pick_up},
    {"tone_wheel", create_tone_wheel},
    {"guitar_pickup", create_guitar_pickup},
    {"soundboard", create_soundboard},
    {"guitar_soundboard", create_guitar_soundboard},
};

// A namespace-scope const is normally private to its source file; the extern declaration in the
// header is what lets others link to this one.
const t_module_family strings_family = {"strings", strings_steps, strings_creators, {}};
