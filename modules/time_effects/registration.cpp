#include "modules/time_effects/registration.h"

#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/time_effects/reverberator.h"
#include "modules/time_effects/sync_chorus.h"

namespace
{
struct t_message_entry
{
    int id;
    const char* name;
    const char* help;
};

// One registry entry; null texts and empty lists leave that part out.
struct t_effect_entry
{
    const char* type_name;
    const char* display_name;
    const char* help;
    t_record_list<t_message_entry> messages;
    t_record_list<const char*> inlets;
    t_record_list<const char*> outlets;
    const char* panel;
    ModuleCreator creator;
};

void register_entry(QELCategoryFill* category, const t_effect_entry& entry)
{
    QELModuleTypeFill* type = category->addModuleType(entry.type_name);
    if (type == nullptr)
        return;
    for (const t_message_entry& message : entry.messages)
        type->addMessage(message.id, message.name, message.help);
    type->setTexts(entry.display_name, entry.display_name, entry.help);
    for (const char* inlet : entry.inlets)
        type->addInlet(inlet);
    for (const char* outlet : entry.outlets)
        type->addOutlet(outlet);
    add_rate_and_buffer_arguments(type);
    if (entry.panel != nullptr)
        type->setPanelLayout(entry.panel);
    if (entry.creator != nullptr)
        type->setCreator(entry.creator);
}

const t_message_entry sync_chorus_messages[] = {
    {10, "Inverter", "Inverts the modulation signal on the left delay line"},
};

// The port names are the registry's own, kept as scripts list them.
const char* const sync_chorus_inlets[] = {"Sync Input", "Input Right Signal", "Input Modulation Signal"};
const char* const stereo_outlets[] = {"Output Left Signal", "Output Right Signal"};

const char sync_chorus_help[] = R"help({{\b ZV Sync Chorus} \par TODO. \par} )help";

const char sync_chorus_panel[] = "WIDTH 151\n"
                                 "MEDIUM_BLUE_KNOB     5,  10, 0, 127, 10\n"
                                 "SMALL_BLACK_KNOB    50,  10, 0, 127, 16\n"
                                 "SMALL_BLACK_KNOB    80,  10, 0, 127, 20\n"
                                 "SMALL_BLACK_KNOB   110,  10, 0, 127, 17\n"
                                 "SELECTOR4            8,  60, 0, 2, 19\n"
                                 "SMALL_BLACK_KNOB    80,  60, 0, 127, 21\n"
                                 "SMALL_BLACK_KNOB   110,  60, 0, 127, 18\n"
                                 "WORD                48,  42, 0, 0, 0, delay\n"
                                 "WORD                78,  42, 0, 0, 0, depth\n"
                                 "WORD               110,  42, 0, 0, 0, mix\n"
                                 "WORD                10,  92, 0, 0, 0, delay\n"
                                 "WORD                74,  92, 0, 0, 0, feedback\n"
                                 "WORD               106,  92, 0, 0, 0, spread\n";

const t_message_entry reverberator_messages[] = {
    {1, "Room size", "Set the room size"},
    {2, "Decay", "Set the decay time"},
    {3, "Low Freq Damp", "Set the decay time at low frequencies"},
    {4, "High freq Damp", "Set the high frequency decay time"},
    {5, "Diffusion", "Set the diffusion"},
    {6, "Mix", "Set the ratio of Dry and Wet signal"},
};

const char* const stereo_inlets[] = {"Input Left Signal", "Input Right Signal"};

const char reverberator_help[] = R"help({{\b Reverberator} \par To do. \par} )help";

const char reverberator_panel[] = "WIDTH 165\n"
                                  "WORD                 4,  14, 0, 0, 0, 1\n"
                                  "WORD                 4,  34, 0, 0, 0, 2\n"
                                  "WORD                34,  34, 0, 0, 0, 3\n"
                                  "WORD                34,  14, 0, 0, 0, 4\n"
                                  "DOT                 10,  18, 0, 0, 0\n"
                                  "DOT                 10,  30, 0, 0, 0\n"
                                  "DOT                 30,  30, 0, 0, 0\n"
                                  "DOT                 30,  18, 0, 0, 0\n"
                                  "MINI_CHICKEN_HEAD   12,  16, 0, 3, 1\n"
                                  "MEDIUM_BLUE_KNOB    45,  10, 0, 127, 2, 1\n"
                                  "SMALL_BLACK_KNOB    85,  14, 0, 127, 3\n"
                                  "SMALL_BLACK_KNOB   115,  14, 0, 127, 4\n"
                                  "MEDIUM_BLUE_KNOB    45,  60, 0, 127, 5, 1\n"
                                  "SMALL_BLACK_KNOB   115,  64, 0, 127, 6, 1\n"
                                  "WORD                10,  46, 0, 0, 0, size\n"
                                  "WORD                48,  46, 0, 0, 0, decay\n"
                                  "WORD                88,  40, 0, 0, 0, low\n"
                                  "WORD                86,  48, 0, 0, 0, damp\n"
                                  "WORD               116,  40, 0, 0, 0, high\n"
                                  "WORD               116,  48, 0, 0, 0, damp\n"
                                  "WORD                40,  96, 0, 0, 0, diffusion\n"
                                  "WORD               120,  96, 0, 0, 0, mix\n";

const t_effect_entry effect_entries[] = {
    {"zv_sync_chorus", "ZV Sync Chorus", sync_chorus_help, sync_chorus_messages, sync_chorus_inlets,
     stereo_outlets, sync_chorus_panel, create_zv_sync_chorus},
    {"reverberator", "Reverberator", reverberator_help, reverberator_messages, stereo_inlets, stereo_outlets,
     reverberator_panel, create_reverberator},
};
} // namespace

void register_time_effect_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    QELCategoryFill* category = registry->addCategory("Effects");
    for (const t_effect_entry& entry : effect_entries)
        register_entry(category, entry);
}
