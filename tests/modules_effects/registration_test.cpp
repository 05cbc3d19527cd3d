#include "modules/effects/registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modular/class_module_bridge.h"
#include "modular/module.h"
#include "modular/type_registry.h"
#include "modules/effects/effects_family.h"

namespace
{
struct Message
{
    int id;
    std::string name, help;
};

void expect_messages(const QELModuleTypeUse* type, const std::vector<Message>& messages)
{
    ASSERT_EQ(type->getMessageCount(), int(messages.size()));
    for (int k = 0; k < type->getMessageCount(); ++k)
    {
        EXPECT_EQ(type->getMessage(k)->getId(), messages[k].id);
        EXPECT_EQ(type->getMessage(k)->getName(), messages[k].name);
        EXPECT_EQ(type->getMessage(k)->getHelp(), messages[k].help);
    }
}

TEST(EqualiserRegistration, EntriesAndTheirCreators)
{
    CTypeRepository registry;
    register_equaliser_effect_types(&registry);
    struct Entry
    {
        const char* type_name;
        const char* display;
        const char* help;
        std::vector<Message> messages;
    };
    const Entry entries[] = {
        {"eq_band",
         "Eq Band",
         "{{\\b Eq Band}  \\par Single eq band. \\par} ",
         {{65535, "On/Off", "Turn module on or off"},
          {1, "Gain", "Set the gain"},
          {2, "Freq Coarse", "Set the filter's frequency"},
          {3, "Freq Fine", "Fine tune the filter frequency"},
          {4, "Q", "Set the filter Q"},
          {5, "Type", "Set the filter type"},
          {6, "Order", "Set the filter order"}}},
        {"magic_eq",
         "Magic Eq",
         "{{\\b Magic Eq}  \\par Tout plein de magie et de lutins. \\par} ",
         {{65535, "On/Off", "Turn module on or off"},
          {1, "Gain", "Set the gain"},
          {4, "Q", "Set the filter Q"},
          {6, "Order", "Set the filter order"}}},
    };
    for (const Entry& entry : entries)
    {
        const QELModuleTypeUse* type = registry.findModuleType(entry.type_name);
        ASSERT_NE(type, nullptr) << entry.type_name;
        EXPECT_STREQ(type->getCategory()->getName(), "Effects");
        EXPECT_STREQ(type->getDisplayName(), entry.display);
        EXPECT_STREQ(type->getLittleHelp(), entry.display);
        EXPECT_STREQ(type->getHelp(), entry.help);
        ASSERT_EQ(type->getInletCount(), 1);
        EXPECT_STREQ(type->getInletName(0), "Input Signal");
        ASSERT_EQ(type->getOutletCount(), 1);
        EXPECT_STREQ(type->getOutletName(0), "Ouput Signal");
        ASSERT_EQ(type->getParameterCount(), 2);
        expect_messages(type, entry.messages);
        t_module* record = type->create("44100 1024 e");
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->type_name, entry.type_name);
        EXPECT_STREQ(record->name, "e");
        module_free_tree(record);
    }
    EXPECT_EQ(registry.findModuleType("dalvo_eq"), nullptr);
}

// The guitar equaliser is offered to scripts by the Lua synth's own list, through its class row.
TEST(EqualiserRegistration, GuitarEqualiserIsACustomClass)
{
    const t_class_module_type* row = find_family_class(effects_family, "dalvo_eq");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->category, lua_synth_custom_category);
    ASSERT_NE(row->creator, nullptr);
    t_module* record = row->creator("48000 1024 g");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->type_name, "dalvo_eq");
    EXPECT_EQ(record->input_count, 1);
    EXPECT_EQ(record->output_count, 1);
    module_free_tree(record);
    for (const t_class_module_type& r : effects_family.classes)
        EXPECT_NE(r.creator, nullptr) << r.type_name;
}
} // namespace
