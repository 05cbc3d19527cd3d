#include <gtest/gtest.h>

#include "modular/records/class_module_bridge.h"
#include "modular/records/module.h"
#include "modular/registry/type_registry.h"
#include "modules/effects/effects_family.h"

namespace
{
// The entries' texts, ports and messages are in the registry's reviewed dump; here the family registers
// alone, only its own types, and each creator makes its record.
TEST(EqualiserRegistration, EachCreatorMakesItsRecord)
{
    CTypeRepository registry;
    fill_family_category(&registry, effects_family, "Effects");
    for (const char* name : {"eq_band", "magic_eq"})
    {
        const QELModuleTypeUse* type = registry.findModuleType(name);
        ASSERT_NE(type, nullptr) << name;
        EXPECT_STREQ(type->getCategory()->getName(), "Effects");
        t_module* record = type->create("44100 1024 e");
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->type_name, name);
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
