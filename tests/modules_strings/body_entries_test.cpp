/*
 * Checks that register_string_effect_types fills a registry with three string effects whose
 * creators build records with the right names and port counts. The first test finds each type by
 * name, compares its creator with the one strings_family gives, then creates a record through the
 * entry itself. The others register over a name already taken and hand the creators lines they
 * must refuse.
 */
#include "modular/records/module.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/strings/guitar_pickup.h"
#include "modules/strings/guitar_soundboard.h"
#include "modules/strings/registration.h"
#include "modules/strings/soundboard.h"
#include "modules/strings/strings_family.h"

#include <gtest/gtest.h>

// The entries' texts, ports, messages and arguments are in the registry's reviewed dump; here the family
// registers alone and each entry holds its creator, which makes the record from the line a script gets when it
// gives no creation arguments.
TEST(BodyEntries, PickupAndBodiesAreEffectsWithTheirCreators)
{
    const struct
    {
        const char* name;
        ModuleCreator creator;
        const char* line;
        int inputs;
        int outputs;
    } entries[] = {{"guitar_pickup", create_guitar_pickup, "44100 1024 0 p", 2, 1},
                   {"soundboard", create_soundboard, "44100 1024 s", 1, 2},
                   {"guitar_soundboard", create_guitar_soundboard, "44100 1024 g", 7, 1}};
    CTypeRepository registry;
    register_string_effect_types(&registry);
    for (const auto& e : entries)
    {
        SCOPED_TRACE(e.name);
        const QELModuleTypeUse* type = registry.findModuleType(e.name);
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->getCategory()->getName(), "Effects");
        EXPECT_EQ(type->getCreator(), e.creator);
        EXPECT_EQ(find_family_creator(strings_family, e.name), e.creator);
        t_module* made = type->create(e.line);
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->type_name, e.name);
        EXPECT_EQ(made->input_count, e.inputs);
        EXPECT_EQ(made->output_count, e.outputs);
        module_free_tree(made);
    }
}

TEST(BodyEntries, TakenNamesKeepTheirFirstEntries)
{
    CTypeRepository registry;
    // A bare soundboard entry goes in first, with neither creator nor messages. Registration has
    // to leave it that way, seen below as a null creator and a message count of 0, and still add
    // the other two types.
    ASSERT_NE(registry.addCategory("Effects")->addModuleType("soundboard"), nullptr);
    register_string_effect_types(&registry);
    EXPECT_EQ(registry.findModuleType("soundboard")->getCreator(), nullptr);
    EXPECT_EQ(registry.findModuleType("soundboard")->getMessageCount(), 0);
    EXPECT_EQ(registry.findModuleType("guitar_soundboard")->getCreator(), create_guitar_soundboard);
    EXPECT_EQ(registry.findModuleType("guitar_pickup")->getCreator(), create_guitar_pickup);
}

TEST(BodyEntries, CreatorsRefuseBrokenLines)
{
    for (ModuleCreator creator : {create_guitar_pickup, create_soundboard, create_guitar_soundboard})
        for (const char* line : {"", "x 1024 a", "-44100 1024 a"})
            EXPECT_EQ(creator(line), nullptr) << line;
    // The pickup's line holds a number just before the name, such as the 0 in "44100 1024 0 p", so
    // a word in that place makes creation fail.
    EXPECT_EQ(create_guitar_pickup("44100 1024 half p"), nullptr);
}
