#include "modules/multi_effect/registration.h"

#include "modular/class_module_bridge.h"
#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/multi_effect/multi_effect.h"

namespace
{
// The three knobs show the names of the chosen effect's parameters through parameters 6 to 8.
const char* const multi_effect_panel = "WIDTH 140\n"
                                       "MINI_ROUNDED_BUTTON    86, -11, 0,   3, 65535        \n"
                                       "TEXT_DROP_DOWN          5,  10, 0,   5, 1, 70        \n"
                                       "LABEL effect\n"
                                       "TEXT_DROP_DOWN         95,  10, 0,   5, 2, 25        \n"
                                       "LABEL sync\n"
                                       "MEDIUM_BLUE_KNOB        5,  50, 0, 127, 3, 1         \n"
                                       "DYNAMIC_LABEL param1, 6\n"
                                       "MEDIUM_BLUE_KNOB       50,  50, 0, 127, 4, 1         \n"
                                       "DYNAMIC_LABEL param2, 7\n"
                                       "MEDIUM_BLUE_KNOB       95,  50, 0, 127, 5, 1         \n"
                                       "DYNAMIC_LABEL param3, 8\n";
} // namespace

void register_multi_effect_type(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    QELCategoryFill* category = registry->addCategory("Effects");
    if (category == nullptr)
        return;
    static const t_type_message messages[] = {
        {65535, "On/off", "Turn the module on or off"}, {1, "Effect Type", "Choose the effect"},
        {2, "Sync", "Set the synchronization rate"},    {3, "Param 1", "First effect parameter"},
        {4, "Param 2", "Second effect parameter"},      {5, "Param 3", "Third effect parameter"},
    };
    static const char* const inlets[] = {"Left Audio Input", "Right Audio Input"};
    static const char* const outlets[] = {"Left Audio Output", "Right Audio Output"};
    fill_type_entry(category, {MultiEffectModuleBase::typeName,
                               "Multi Effect",
                               nullptr,
                               "{{\\b Multi Effect}  \\par TODO \\par} ",
                               messages,
                               inlets,
                               outlets,
                               {},
                               multi_effect_panel,
                               create_class_module<MultiEffectModuleBase>});
}
