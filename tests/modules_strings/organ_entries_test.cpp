#include "modular/records/module.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/strings/pick_up.h"
#include "modules/strings/registration.h"
#include "modules/strings/strings_family.h"
#include "modules/strings/tone_wheel.h"

#include <gtest/gtest.h>

// The entries' texts, ports, messages and arguments are in the registry's reviewed dump; here the family
// registers alone and each entry holds its creator, which makes the record from its default line.
TEST(OrganEntries, PickUpAndToneWheelHoldTheirCreators)
{
    const struct
    {
        const char* name;
        const char* category;
        ModuleCreator creator;
        const char* line;
    } entries[] = {{"pick_up", "Effects", create_pick_up, "44100 1024 0 1 1 1 p"},
                   {"tone_wheel", "Generators", create_tone_wheel, "44100 1024 w"}};
    CTypeRepository registry;
    register_string_effect_types(&registry);
    register_string_generator_types(&registry);
    for (const auto& e : entries)
    {
        SCOPED_TRACE(e.name);
        const QELModuleTypeUse* type = registry.findModuleType(e.name);
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->getCategory()->getName(), e.category);
        EXPECT_EQ(type->getCreator(), e.creator);
        EXPECT_EQ(find_family_creator(strings_family, e.name), e.creator);
        t_module* made = type->create(e.line);
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->type_name, e.name);
        module_free_tree(made);
    }
}
