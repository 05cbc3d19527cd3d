/*
 * Ties the delays family's registration step, its named creators and its one class-based module
 * into the single record through which the catalogue reaches them.
 */
#include "modules/delays/delays_family.h"

#include "modular/records/class_module_bridge.h"
#include "modules/delays/eq_3band.h"
#include "modules/delays/feedback_delay.h"
#include "modules/delays/glide_delays.h"
#include "modules/delays/micro_delay.h"
#include "modules/delays/modulated_delays.h"
#include "modules/delays/registration.h"
#include "modules/delays/shifter.h"

static const t_type_step delays_steps[] = {
    {"Effects", register_delay_effect_types},
};

static const t_named_creator delays_creators[] = {
    {"delay", create_feedback_delay},  {"static_delay", create_static_delay},
    {"sync_delay", create_sync_delay}, {"shifter", create_shifter},
    {"flanger", create_flanger},       {"stereo_chorus", create_stereo_chorus},
};

static const t_class_module_type delays_classes[] = {
    class_module_row<MicroDelay>("MicroDelay", "", "Effects", &micro_delay_entry),
};

// A namespace-level const is normally private to its source file; the extern declaration in the
// included header is what lets the catalogue take this record's address.
const t_module_family delays_family = {"delays", delays_steps, delays_creators, delays_classes};
