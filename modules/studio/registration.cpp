#include "modules/studio/registration.h"

#include <string>
#include <vector>

#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/studio/qel_big_eq.h"

namespace
{
struct t_message_row
{
    int id;
    const char* name;
    const char* help;
};

// One panel line: an element with its position, highest value and id, a caption on the line after it
// ("LABEL"), or a caption placed at x, y ("PLACED").
struct t_panel_row
{
    const char* kind;
    int x;
    int y;
    int hi;
    int id;
    const char* extra;
};

std::string panel_text(int width, const t_panel_row* rows, size_t count)
{
    std::string text = "WIDTH " + std::to_string(width) + "\n";
    for (size_t i = 0; i < count; ++i)
    {
        const t_panel_row& row = rows[i];
        const std::string kind = row.kind;
        if (kind == "LABEL")
            text += std::string("LABEL \"") + row.extra + "\"\n";
        else if (kind == "PLACED")
            text += std::string("LABEL \"") + row.extra + "\", " + std::to_string(row.x) + ", " +
                    std::to_string(row.y) + "\n";
        else
            text += kind + " " + std::to_string(row.x) + ", " + std::to_string(row.y) + ", 0, " +
                    std::to_string(row.hi) + ", " + std::to_string(row.id) +
                    (row.extra != nullptr ? std::string(", ") + row.extra : std::string()) + "\n";
    }
    return text;
}

struct t_entry
{
    const char* type_name;
    const char* display_name;
    const char* help;
    t_record_list<t_message_row> messages;
    t_record_list<const char*> inlets;
    t_record_list<const char*> outlets;
    int panel_width;
    t_record_list<t_panel_row> panel;
    ModuleCreator creator;
};

// Fills one entry in the registry's order; a name already registered skips the whole entry.
void register_entry(QELCategoryFill* category, const t_entry& entry)
{
    QELModuleTypeFill* type = category->addModuleType(entry.type_name);
    if (type == nullptr)
        return;
    for (const t_message_row& message : entry.messages)
        type->addMessage(message.id, message.name, message.help);
    type->setTexts(entry.display_name, entry.display_name, entry.help);
    for (const char* inlet : entry.inlets)
        type->addInlet(inlet);
    for (const char* outlet : entry.outlets)
        type->addOutlet(outlet);
    add_rate_and_buffer_arguments(type);
    type->setPanelLayout(panel_text(entry.panel_width, entry.panel.items, entry.panel.count).c_str());
    type->setCreator(entry.creator);
}

const char* const mono_in[] = {"Input Signal"};
const char* const mono_out[] = {"Output Signal"};

// Six sections 70 pixels apart, each a gain knob, frequency and Q knobs, an on button and five type
// buttons; then the main gain and the six memory buttons.
std::string big_eq_panel()
{
    static const char* const type_captions[] = {"ls", "hp", "pd", "lp", "hs"};
    static const char* const memory_captions[] = {"1", "2", "3", "4", "5"};
    static const char* const filter_captions[] = {"Filter 1", "Filter 2", "Filter 3",
                                                  "Filter 4", "Filter 5", "Filter 6"};
    std::vector<t_panel_row> rows;
    for (int k = 1; k <= 6; ++k)
    {
        const int x = 15 + 70 * (k - 1);
        rows.push_back({"MEDIUM_BLUE_KNOB", x, 10, 127, 20 * k - 10, nullptr});
        rows.push_back({"LABEL", 0, 0, 0, 0, filter_captions[k - 1]});
        rows.push_back({"SMALL_BLACK_KNOB", x, 130, 127, 20 * k - 9, nullptr});
        rows.push_back({"LABEL", 0, 0, 0, 0, "freq"});
        rows.push_back({"SMALL_BLACK_KNOB", x, 170, 127, 20 * k - 8, nullptr});
        rows.push_back({"LABEL", 0, 0, 0, 0, "Q"});
        rows.push_back({"MINI_ROUNDED_BUTTON", x + 40, 10, 3, 20 * k - 6, nullptr});
        rows.push_back({"LABEL", 0, 0, 0, 0, "on"});
        for (int j = 0; j < 5; ++j)
        {
            rows.push_back({"MINI_ROUNDED_BUTTON", x + 40, 55 + 15 * j, 3, 20 * k + j, nullptr});
            rows.push_back({"PLACED", x + 52, 55 + 15 * j, 0, 0, type_captions[j]});
        }
    }
    rows.push_back({"MEDIUM_BLUE_KNOB", 440, 10, 127, 130, nullptr});
    rows.push_back({"LABEL", 0, 0, 0, 0, "Main Gain"});
    rows.push_back({"MINI_ROUNDED_BUTTON", 500, 10, 3, 140, nullptr});
    rows.push_back({"LABEL", 0, 0, 0, 0, "manuel"});
    for (int j = 1; j <= 5; ++j)
    {
        rows.push_back({"MINI_ROUNDED_BUTTON", 500, 40 + 15 * j, 3, 140 + j, nullptr});
        rows.push_back({"PLACED", 512, 40 + 15 * j, 0, 0, memory_captions[j - 1]});
    }
    return panel_text(570, rows.data(), rows.size());
}

void register_big_eq(QELCategoryFill* category)
{
    QELModuleTypeFill* type = category->addModuleType("qel_big_eq");
    if (type == nullptr)
        return;
    type->setTexts(
        "Qel Big EQ", "Qel Big EQ",
        "{{\\b Qel Big EQ}  \\par C'est le gros equalizer 6 bandes plus un peigne, \\par fait pour "
        "les courbes de reponse de Monsieur Qel. \\par} ");
    type->addInlet("Input Signal");
    type->addOutlet("Output Signal");
    add_rate_and_buffer_arguments(type);
    type->setPanelLayout(big_eq_panel().c_str());
    type->setCreator(create_qel_big_eq);
}
} // namespace

void register_studio_effect_types(QELTypeRepositoryFill* registry)
{
    QELCategoryFill* category = registry->addCategory("Effects");
    register_big_eq(category);
}
