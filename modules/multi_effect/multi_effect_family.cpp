/*
 * Ties the effect slot's class to its registration entry in a one-row table, which the family
 * record carries.
 */
#include "modules/multi_effect/multi_effect_family.h"

#include "modular/records/class_module_bridge.h"
#include "modules/multi_effect/multi_effect.h"
#include "modules/multi_effect/registration.h"

static const t_class_module_type multi_effect_classes[] = {
    class_module_row<MultiEffectModuleBase>("MultiEffectModuleBase", "", "Effects", &multi_effect_entry),
};

// Const would make this file-local; the header's extern declaration keeps it linkable from
// elsewhere.
const t_module_family multi_effect_family = {"multi_effect", {}, {}, multi_effect_classes};
