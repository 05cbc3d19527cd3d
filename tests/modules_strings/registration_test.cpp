#include "modules/strings/registration.h"

#include "modular/records/module.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/strings/electric_guitar_string.h"
#include "modules/strings/guitar_string.h"
#include "modules/strings/strings_family.h"

#include <gtest/gtest.h>

// The entries' texts, ports and arguments are in the registry's reviewed dump; here the family registers alone
// and its creators make their records.
TEST(StringsRegistration, GuitarStringsComeFirstUnderEffectsWithTheirCreators)
{
    const struct
    {
        const char* name;
        ModuleCreator creator;
        int inputs;
    } types[] = {{"guitar_string", create_guitar_string, 7},
                 {"electric_guitar_string", create_electric_guitar_string, 8}};
    CTypeRepository registry;
    register_string_effect_types(&registry);
    const QELCategoryUse* category = registry.findCategory("Effects");
    ASSERT_NE(category, nullptr);
    // The guitar strings come first; the family's later effects follow them.
    ASSERT_GE(category->getModuleTypeCount(), 2);
    for (int k = 0; k < 2; ++k)
    {
        const auto& e = types[k];
        SCOPED_TRACE(e.name);
        const QELModuleTypeUse* type = category->getModuleType(k);
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->getName(), e.name);
        EXPECT_EQ(type->getCreator(), e.creator);
        EXPECT_EQ(find_family_creator(strings_family, e.name), e.creator);
        // The default creation line a script gets: rate, block size, the semitone offset 0 and the name.
        t_module* made = type->create("44100 1024 0 s");
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->type_name, e.name);
        EXPECT_EQ(made->input_count, e.inputs);
        module_free_tree(made);
    }
}

TEST(StringsRegistration, ATakenNameKeepsItsFirstEntry)
{
    CTypeRepository registry;
    ASSERT_NE(registry.addCategory("Effects")->addModuleType("guitar_string"), nullptr);
    register_string_effect_types(&registry);
    EXPECT_EQ(registry.findModuleType("guitar_string")->getCreator(), nullptr);
    EXPECT_EQ(registry.findModuleType("electric_guitar_string")->getCreator(), create_electric_guitar_string);
}

// The small voice classes live with the string machine family now.
TEST(StringsRegistration, FamilyNoLongerHoldsTheVoiceClassRows)
{
    for (const char* name :
         {"dalvo_side_chain_mixer", "dalvo_slow_rms", "dalvo_string_mixer", "dalvo_tone_modulation_amount"})
        EXPECT_EQ(find_family_class(strings_family, name), nullptr) << name;
}
