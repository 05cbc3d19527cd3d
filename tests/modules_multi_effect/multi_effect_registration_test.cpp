// The slot's "Effects" entry: what users and scripts read of it, and that it makes the slot by type name.
#include "modules/multi_effect/registration.h"

#include <gtest/gtest.h>

#include <string>

#include "modular/module.h"
#include "modular/type_registry.h"

namespace
{
TEST(MultiEffectRegistration, TheEntryDescribesAndMakesTheSlot)
{
    CTypeRepository registry;
    register_multi_effect_type(&registry);
    const QELModuleTypeUse* type = registry.findModuleType("multi_effect");
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->getCategory()->getName(), "Effects");
    EXPECT_STREQ(type->getDisplayName(), "Multi Effect");
    EXPECT_STREQ(type->getLittleHelp(), "Multi Effect");
    EXPECT_STREQ(type->getHelp(), "{{\\b Multi Effect}  \\par TODO \\par} ");

    const char* const inlets[] = {"Left Audio Input", "Right Audio Input"};
    const char* const outlets[] = {"Left Audio Output", "Right Audio Output"};
    ASSERT_EQ(type->getInletCount(), 2);
    ASSERT_EQ(type->getOutletCount(), 2);
    for (int k = 0; k < 2; ++k)
    {
        EXPECT_STREQ(type->getInletName(k), inlets[k]);
        EXPECT_STREQ(type->getOutletName(k), outlets[k]);
    }
    ASSERT_EQ(type->getParameterCount(), 2);
    EXPECT_STREQ(type->getParameter(0)->getName(), "Sampling Rate");
    EXPECT_STREQ(type->getParameter(1)->getName(), "Buffer Size");

    const struct
    {
        int id;
        const char* name;
        const char* help;
    } messages[] = {
        {65535, "On/off", "Turn the module on or off"}, {1, "Effect Type", "Choose the effect"},
        {2, "Sync", "Set the synchronization rate"},    {3, "Param 1", "First effect parameter"},
        {4, "Param 2", "Second effect parameter"},      {5, "Param 3", "Third effect parameter"},
    };
    ASSERT_EQ(type->getMessageCount(), 6);
    for (int k = 0; k < 6; ++k)
    {
        EXPECT_EQ(type->getMessage(k)->getId(), messages[k].id);
        EXPECT_EQ(std::string(type->getMessage(k)->getName()), messages[k].name);
        EXPECT_EQ(std::string(type->getMessage(k)->getHelp()), messages[k].help);
    }

    t_module* record = type->create("44100 1024 fx");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->type_name, "multi_effect");
    EXPECT_STREQ(record->name, "fx");
    EXPECT_EQ(record->input_count, 2);
    EXPECT_EQ(record->output_count, 2);
    module_free_tree(record);
}
} // namespace
