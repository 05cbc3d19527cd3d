/*
 * Lists the family's three module classes, each with its category, for the registry; DalvoEq goes
 * under the Lua synth's custom category and alone has no type entry.
 */
#include "modules/effects/effects_family.h"

#include "modular/records/class_module_bridge.h"
#include "modules/effects/dalvo_eq.h"
#include "modules/effects/eq_band.h"
#include "modules/effects/magic_eq.h"
#include "modules/effects/registration.h"

constexpr const char* custom = lua_synth_custom_category;
static const t_class_module_type effects_classes[] = {
    class_module_row<DalvoEq>("DalvoEq", "", custom),
    class_module_row<EqBand>("EqBand", "", "Effects", &eq_band_entry),
    class_module_row<MagicEq>("MagicEq", "", "Effects", &magic_eq_entry),
};

const t_module_family effects_family = {"effects", {}, {}, effects_classes};
