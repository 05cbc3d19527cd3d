#include "modules/string_machine/string_machine_family.h"

#include "modular/records/class_module_bridge.h"
#include "modules/string_machine/dalvo_voice_modules.h"
#include "modules/string_machine/string_machine.h"

// Both kinds reach scripts only as the Lua synth's extra types, so the family files nothing under a
// category of its own.
static const t_named_creator string_machine_creators[] = {
    {"string_machine", create_string_machine},
};

constexpr const char* custom = lua_synth_custom_category;
static const t_class_module_type string_machine_classes[] = {
    class_module_row<DalvoStereoSideChainMixer>("DalvoStereoSideChainMixer", "%f", custom),
    class_module_row<DalvoSlowRms>("DalvoSlowRms", "", custom),
    class_module_row<DalvoStringMixer>("DalvoStringMixer", "", custom),
    class_module_row<DalvoPMToneModulationAmount>("DalvoZVToneModulationAmount", "", custom),
};

const t_module_family string_machine_family = {
    "string_machine", {}, string_machine_creators, string_machine_classes};
