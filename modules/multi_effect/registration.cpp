#include "modules/multi_effect/registration.h"

#include "modular/class_module_bridge.h"
#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/multi_effect/multi_effect.h"

namespace
{
// The choice and division drop-downs on top, the three knobs below with the chosen effect's knob names
// (text parameters 6 to 8) under them.
const char* const multi_effect_panel = "WIDTH 140\n"
                                       "MINI_ROUNDED_BUTTON  110, -11, 0,   3, 65535        \n"
                                       "TEXT_DROP_DOWN        10,   6, 0,   5, 1, 70        \n"
                                       "LABEL effect\n"
                                       "TEXT_DROP_DOWN        90,   6, 0,   5, 2, 25        \n"
                                       "LABEL sync\n"
                                       "MEDIUM_BLUE_KNOB       5,  45, 0, 127, 3, 1         \n"
                                       "DYNAMIC_LABEL param1, 6\n"
                                       "MEDIUM_BLUE_KNOB      50,  45, 0, 127, 4, 1         \n"
                                       "DYNAMIC_LABEL param2, 7\n"
                                       "MEDIUM_BLUE_KNOB      95,  45, 0, 127, 5, 1         \n"
                                       "DYNAMIC_LABEL param3, 8\n";

struct t_message_row
{
    int id;
    const char* name;
    const char* help;
};

const t_message_row multi_effect_messages[] = {
    {65535, "On/off", "Turn the module on or off"}, {1, "Effect Type", "Choose the effect"},
    {2, "Sync", "Set the synchronization rate"},    {3, "Param 1", "First effect parameter"},
    {4, "Param 2", "Second effect parameter"},      {5, "Param 3", "Third effect parameter"},
};
} // namespace

void register_multi_effect_types(QELTypeRepositoryFill* registry)
{
    QELCategoryFill* category = registry->addCategory("Effects");
    if (category == nullptr)
        return;
    QELModuleTypeFill* type = category->addModuleType(MultiEffectModuleBase::typeName);
    if (type == nullptr)
        return;
    for (const t_message_row& message : multi_effect_messages)
        type->addMessage(message.id, message.name, message.help);
    type->setTexts("Multi Effect", "Multi Effect", "{{\\b Multi Effect}  \\par TODO \\par} ");
    type->addInlet("Left Audio Input");
    type->addInlet("Right Audio Input");
    type->addOutlet("Left Audio Output");
    type->addOutlet("Right Audio Output");
    add_rate_and_buffer_arguments(type);
    type->setPanelLayout(multi_effect_panel);
    type->setCreator(create_class_module<MultiEffectModuleBase>);
}
