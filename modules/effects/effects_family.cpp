#include "modules/effects/effects_family.h"

// The classes of this family are not built yet: their rows have no creator and are never registered.
constexpr const char* custom = lua_synth_custom_category;
static const t_class_module_type effects_classes[] = {
    {"dalvo_eq", "DalvoEq", 1, 1, "", custom, nullptr},
    {"eq_band", "EqBand", 1, 1, "", "Effects", nullptr},
    {"magic_eq", "MagicEq", 1, 1, "", "Effects", nullptr},
};

const t_module_family effects_family = {"effects", {}, {}, effects_classes};
