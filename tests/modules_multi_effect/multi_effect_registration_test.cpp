// The slot's "Effects" entry makes the slot by type name; its texts, ports and messages are in the registry's
// reviewed dump.
#include <gtest/gtest.h>

#include "modular/records/module.h"
#include "modular/registry/type_registry.h"
#include "modules/multi_effect/multi_effect_family.h"

namespace
{
TEST(MultiEffectRegistration, TheEntryMakesTheSlot)
{
    CTypeRepository registry;
    fill_family_category(&registry, multi_effect_family, "Effects");
    const QELModuleTypeUse* type = registry.findModuleType("multi_effect");
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->getCategory()->getName(), "Effects");
    t_module* record = type->create("44100 1024 fx");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->type_name, "multi_effect");
    EXPECT_STREQ(record->name, "fx");
    EXPECT_EQ(record->input_count, 2);
    EXPECT_EQ(record->output_count, 2);
    module_free_tree(record);
}
} // namespace
