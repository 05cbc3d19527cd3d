#include <gtest/gtest.h>

#include "modular/records/module.h"
#include "modular/registry/type_registry.h"
#include "modules/distortion/distortion_family.h"

namespace
{
// The entries' texts, ports and messages are in the registry's reviewed dump; here the family registers alone,
// only its own types, and each creator makes its record.
TEST(DistortionRegistration, EachCreatorMakesItsRecord)
{
    CTypeRepository registry;
    fill_family_category(&registry, distortion_family, "Effects");
    for (const char* name : {"distortion", "dist_waveshaper"})
    {
        const QELModuleTypeUse* type = registry.findModuleType(name);
        ASSERT_NE(type, nullptr) << name;
        EXPECT_STREQ(type->getCategory()->getName(), "Effects");
        t_module* record = type->create("44100 1024 d");
        ASSERT_NE(record, nullptr) << name;
        EXPECT_STREQ(record->type_name, name);
        module_free_tree(record);
    }
    EXPECT_EQ(registry.findModuleType("effect_eq_3"), nullptr);
}
} // namespace
