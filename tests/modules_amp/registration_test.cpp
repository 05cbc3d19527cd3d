#include <gtest/gtest.h>

#include "modular/records/module.h"
#include "modular/registry/type_registry.h"
#include "modules/amp/amp_family.h"

namespace
{
// The entries' texts, ports and messages are in the registry's reviewed dump; here the family registers alone
// and each creator makes its record.
TEST(AmpRegistration, EachCreatorMakesItsRecord)
{
    CTypeRepository registry;
    fill_family_category(&registry, amp_family, "Effects");
    const struct
    {
        const char* type_name;
        int outputs; // the cabinet's second output has no name
    } entries[] = {{"tone_stack", 1}, {"guitar_amplifier", 1}, {"guitar_cabinet", 2}, {"gtr_amp", 1}};
    for (const auto& entry : entries)
    {
        const QELModuleTypeUse* type = registry.findModuleType(entry.type_name);
        ASSERT_NE(type, nullptr) << entry.type_name;
        EXPECT_STREQ(type->getCategory()->getName(), "Effects");
        t_module* record = type->create("44100 1024 m");
        ASSERT_NE(record, nullptr) << entry.type_name;
        EXPECT_STREQ(record->type_name, entry.type_name);
        EXPECT_STREQ(record->name, "m");
        EXPECT_EQ(record->input_count, 1);
        EXPECT_EQ(record->output_count, entry.outputs);
        module_free_tree(record);
    }
}

TEST(AmpRegistration, ASecondRegistrationKeepsTheFirstEntries)
{
    CTypeRepository registry;
    fill_family_category(&registry, amp_family, "Effects");
    fill_family_category(&registry, amp_family, "Effects");
    const QELModuleTypeUse* type = registry.findModuleType("guitar_amplifier");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->getMessageCount(), 11);
}
} // namespace
