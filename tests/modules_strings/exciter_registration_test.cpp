#include "modules/strings/registration.h"

#include "modular/records/module.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/strings/noise_damper.h"
#include "modules/strings/plectre.h"
#include "modules/strings/strings_family.h"

#include <gtest/gtest.h>

// The entries' texts, ports, messages and arguments are in the registry's reviewed dump; here the family
// registers alone and its creators make their records from the default creation line a script gets.
TEST(StringExciterRegistration, ExcitersComeFirstUnderGeneratorsWithTheirCreators)
{
    CTypeRepository registry;
    register_string_generator_types(&registry);
    const QELCategoryUse* category = registry.findCategory("Generators");
    ASSERT_NE(category, nullptr);
    const struct
    {
        const char* name;
        ModuleCreator creator;
    } exciters[] = {{"plectre", create_plectre}, {"noise_damper", create_noise_damper}};
    ASSERT_GE(category->getModuleTypeCount(), 2);
    for (int k = 0; k < 2; ++k)
    {
        const auto& e = exciters[k];
        SCOPED_TRACE(e.name);
        const QELModuleTypeUse* type = category->getModuleType(k);
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->getName(), e.name);
        EXPECT_EQ(type->getCreator(), e.creator);
        EXPECT_EQ(find_family_creator(strings_family, e.name), e.creator);
        t_module* made = type->create("44100 1024 500 1 x");
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->type_name, e.name);
        EXPECT_EQ(made->input_count, 4);
        EXPECT_EQ(made->output_count, 1);
        module_free_tree(made);
    }
}
