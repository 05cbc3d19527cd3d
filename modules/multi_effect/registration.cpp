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
    QELModuleTypeFill* type = category->addModuleType(MultiEffectModuleBase::typeName);
    if (type == nullptr)
        return;
    type->addMessage(65535, "On/off", "Turn the module on or off");
    type->addMessage(1, "Effect Type", "Choose the effect");
    type->addMessage(2, "Sync", "Set the synchronization rate");
    type->addMessage(3, "Param 1", "First effect parameter");
    type->addMessage(4, "Param 2", "Second effect parameter");
    type->addMessage(5, "Param 3", "Third effect parameter");
    type->setTexts("Multi Effect", "Multi Effect", "{{\\b Multi Effect}  \\par TODO \\par} ");
    type->addInlet("Left Audio Input");
    type->addInlet("Right Audio Input");
    type->addOutlet("Left Audio Output");
    type->addOutlet("Right Audio Output");
    add_rate_and_buffer_arguments(type);
    type->setPanelLayout(multi_effect_panel);
    type->setCreator(create_class_module<MultiEffectModuleBase>);
}
