#include "modules/time_effects/registration.h"

#include "modular/records/module.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/time_effects/auto_wah.h"
#include "modules/time_effects/phaser.h"
#include "modules/time_effects/ping_pong_delay.h"
#include "modules/time_effects/reverberator.h"
#include "modules/time_effects/sync_chorus.h"
#include "modules/time_effects/time_effects_family.h"
#include "modules/time_effects/tremolo.h"
#include "modules/time_effects/wah.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

// The entries' texts, ports, messages and arguments are in the registry's reviewed dump; here the family
// registers alone, in its order, each entry with its creator.
TEST(TimeEffectsRegistration, EntriesHoldTheirCreatorsInOrder)
{
    CTypeRepository registry;
    register_time_effect_types(&registry);
    const QELCategoryUse* category = registry.findCategory("Effects");
    ASSERT_NE(category, nullptr);
    const struct
    {
        const char* name;
        ModuleCreator creator;
    } types[] = {{"tremolo", create_tremolo},
                 {"wah", create_wah},
                 {"auto_wah", create_auto_wah},
                 {"sync_ping_pong_delay", create_sync_ping_pong_delay},
                 {"phaser", create_phaser},
                 {"zv_sync_chorus", create_zv_sync_chorus},
                 {"reverberator", create_reverberator}};
    ASSERT_EQ(category->getModuleTypeCount(), static_cast<int>(std::size(types)));
    for (size_t k = 0; k < std::size(types); ++k)
    {
        const auto& e = types[k];
        SCOPED_TRACE(e.name);
        const QELModuleTypeUse* type = category->getModuleType(static_cast<int>(k));
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->getName(), e.name);
        EXPECT_EQ(type->getCreator(), e.creator);
        EXPECT_EQ(find_family_creator(time_effects_family, e.name), e.creator);
        // What a script that gives no arguments hands over: the defaults of the type's own fields.
        std::string line = "44100 1024 ";
        for (int i = 2; i < type->getParameterCount(); ++i)
            line += std::to_string(type->getParameter(i)->getFloatDefault()) + " ";
        t_module* made = type->create((line + "m").c_str());
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->type_name, e.name);
        module_free_tree(made);
    }
}

// A name already taken keeps its first entry; the others are still added.
TEST(TimeEffectsRegistration, ATakenNameIsSkipped)
{
    CTypeRepository registry;
    QELModuleTypeFill* own = registry.addCategory("Effects")->addModuleType("zv_sync_chorus");
    ASSERT_NE(own, nullptr);
    register_time_effect_types(&registry);
    EXPECT_EQ(registry.findModuleType("zv_sync_chorus")->getCreator(), nullptr);
}

// The second names the Lua synth adds find their creators in the family; their records carry the type name
// of the first name.
TEST(TimeEffectsRegistration, SecondNamesHaveTheirCreators)
{
    struct Case
    {
        const char* name;
        ModuleCreator creator;
        const char* line;
        const char* type_name;
        int inputs;
    };
    const Case cases[] = {
        {"quillon_tremolo", create_quillon_tremolo, "44100 1024 q", "tremolo", 3},
        {"tremolo_with_wave_mix", create_tremolo_with_wave_mix, "44100 1024 t", "tremolo", 4},
        {"auto_wah_minus_20_db", create_auto_wah_minus_20_db, "44100 1024 a", "auto_wah", 1},
        {"sync_phaser", create_sync_phaser, "44100 1024 p", "phaser", 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(find_family_creator(time_effects_family, c.name), c.creator);
        t_module* made = c.creator(c.line);
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->type_name, c.type_name);
        EXPECT_EQ(made->input_count, c.inputs);
        module_free_tree(made);
    }
}
