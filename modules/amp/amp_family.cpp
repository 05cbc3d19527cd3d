/*
 * Gathers the family's class modules, record creators and type registration step into constant
 * tables and hands them out through one record.
 */
#include "modules/amp/amp_family.h"

#include "modular/records/class_module_bridge.h"
#include "modules/amp/gtr_amp.h"
#include "modules/amp/guitar_amplifier.h"
#include "modules/amp/guitar_cabinet.h"
#include "modules/amp/registration.h"
#include "modules/amp/tone_stack.h"

static const t_class_module_type amp_classes[] = {
    class_module_row<GuitarAmplifierModule>("GuitarAmplifierModule", "", "Effects", &guitar_amplifier_entry),
    class_module_row<GuitarCabinetModule>("GuitarCabinetModule", "", "Effects", &guitar_cabinet_entry),
};

static const t_type_step amp_steps[] = {
    {"Effects", register_amp_effect_types},
};

static const t_named_creator amp_creators[] = {
    {"tone_stack", create_tone_stack},
    {"gtr_amp", create_gtr_amp},
};

// A const object at namespace scope is private to its file by default; the extern declaration in
// the header makes this one linkable.
const t_module_family amp_family = {"amp", amp_steps, amp_creators, amp_classes};
