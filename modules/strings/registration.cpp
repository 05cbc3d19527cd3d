#include "modules/strings/registration.h"

#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/strings/electric_guitar_string.h"
#include "modules/strings/fork.h"
#include "modules/strings/guitar_string.h"

namespace
{
const char* const string_inlets[] = {"Input Palm Mute Signal",       "Input Left Hand Mute Signal",
                                     "Input Right Hand Trig Signal", "Input Left Hand Trig Signal",
                                     "Input Fret Pitch Signal",      "Input Pitch Modultation Signal",
                                     "Input Velocity Signal"};

struct t_string_entry
{
    const char* type_name;
    const char* display_name;
    const char* help;
    const char* outlets[2];
    ModuleCreator creator;
};

const t_string_entry string_entries[] = {
    {"guitar_string",
     "Guitar String",
     R"help({{\b Guitar String} \par C'est une corde de guitare \par} )help",
     {"Output Signal", "Output Compensation Signal"},
     create_guitar_string},
    {"electric_guitar_string",
     "Electric Guitar String",
     R"help({{\b Electric Guitar String} \par C'est une corde de guitare electric \par} )help",
     {"Output +", "Output -"},
     create_electric_guitar_string},
};

void register_entry(QELCategoryFill* category, const t_string_entry& entry)
{
    QELModuleTypeFill* type = category->addModuleType(entry.type_name);
    if (type == nullptr)
        return;
    type->setTexts(entry.display_name, entry.display_name, entry.help);
    type->setCreator(entry.creator);
    for (const char* inlet : string_inlets)
        type->addInlet(inlet);
    for (const char* outlet : entry.outlets)
        type->addOutlet(outlet);
    add_rate_and_buffer_arguments(type);
    type->addIntParameter("Semiton offset/C3", 0, -20, 4, 1);
}
} // namespace

void register_string_effect_types(QELTypeRepositoryFill* registry)
{
    QELCategoryFill* category = registry->addCategory("Effects");
    for (const t_string_entry& entry : string_entries)
        register_entry(category, entry);
}

void register_string_resonator_types(QELTypeRepositoryFill* registry)
{
    QELModuleTypeFill* type = registry->addCategory("Resonators")->addModuleType("fork");
    if (type == nullptr)
        return;
    type->setTexts("Fork", "Fork", R"help({{\b Fork}  \par Quillon only...\par} )help");
    for (const char* inlet : {"input damper signal", "input force signal", "input pitch signal",
                              "input fine pitch signal", "input noise pitch signal"})
        type->addInlet(inlet);
    type->addOutlet("output signal");
    add_rate_and_buffer_arguments(type);
    type->setFlag9();
    type->setCreator(create_fork);
}
