// The studio family's entries under "Effects": creators in registration order and what they stamp on their
// records (the entries' texts, ports and messages are in the registry's reviewed dump).
#include "modules/studio/compressor.h"
#include "modules/studio/qel_big_eq.h"
#include "modules/studio/qel_choruses.h"
#include "modules/studio/qel_compressors.h"
#include "modules/studio/qel_equalizer.h"
#include "modules/studio/qel_flanger.h"
#include "modules/studio/qel_limiter.h"
#include "modules/studio/registration.h"
#include "modules/studio/studio_family.h"

#include "modular/records/module.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// One row per registered type. The name on the record can differ from the entry's name:
// qel_stst_chorus stamps "qel_stereo_chorus" and is told apart by its third input.
struct ExpectedType
{
    const char* name;
    ModuleCreator creator;
    const char* stamped_name;
    int inputs;
    int outputs;
};

// Row k is compared with the category's entry k, so the rows must follow the registration order. A
// type added to the family needs its row at the same position.
const ExpectedType expected_types[] = {
    {"compressor", create_compressor, "compressor", 2, 1},
    {"qel_compressor", create_qel_compressor, "qel_compressor", 2, 1},
    {"qel_st_compressor", create_qel_st_compressor, "qel_st_compressor", 4, 2},
    // One input more than the entry names.
    {"qel_equalizer", create_qel_equalizer, "qel_equalizer", 2, 1},
    {"qel_big_eq", create_qel_big_eq, "qel_big_eq", 1, 1},
    {"qel_limiter", create_qel_limiter, "qel_limiter", 2, 2},
    {"qel_flanger", create_qel_flanger, "qel_flanger", 2, 1},
    {"qel_chorus", create_qel_chorus, "qel_chorus", 2, 1},
    {"qel_stereo_chorus", create_qel_stereo_chorus, "qel_stereo_chorus", 2, 2},
    {"qel_stst_chorus", create_qel_stst_chorus, "qel_stereo_chorus", 3, 2},
};
} // namespace

TEST(StudioRegistration, EntriesHoldTheirCreatorsInOrder)
{
    // A fresh registry holds no other family's effects, so the count and the indices below belong
    // to this family alone.
    CTypeRepository registry;
    register_studio_effect_types(&registry);
    const QELCategoryUse* category = registry.findCategory("Effects");
    ASSERT_NE(category, nullptr);
    // Checked before the loop, because the loop indexes the category by the table's size.
    ASSERT_EQ(category->getModuleTypeCount(), static_cast<int>(std::size(expected_types)));
    for (size_t k = 0; k < std::size(expected_types); ++k)
    {
        const ExpectedType& e = expected_types[k];
        SCOPED_TRACE(e.name);
        const QELModuleTypeUse* type = category->getModuleType(static_cast<int>(k));
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->getName(), e.name);
        EXPECT_EQ(type->getCreator(), e.creator);
        // The family's own table is a second way from name to creator and must agree with the
        // registry.
        EXPECT_EQ(find_family_creator(studio_family, e.name), e.creator);
        // The default line is rate, block size and name.
        t_module* made = type->create("44100 1024 m");
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->type_name, e.stamped_name);
        EXPECT_EQ(made->input_count, e.inputs);
        EXPECT_EQ(made->output_count, e.outputs);
        // The record belongs to the test once it is created, so each pass frees its own.
        module_free_tree(made);
    }
}

TEST(StudioRegistration, ATakenNameIsSkippedAndTheRestAreAdded)
{
    CTypeRepository registry;
    // Takes the name before the family registers. This entry is given no creator, which makes it
    // easy to recognise afterwards.
    QELModuleTypeFill* own = registry.addCategory("Effects")->addModuleType("qel_limiter");
    ASSERT_NE(own, nullptr);
    register_studio_effect_types(&registry);
    // A null creator shows that the earlier entry was neither replaced nor filled in.
    EXPECT_EQ(registry.findModuleType("qel_limiter")->getCreator(), nullptr);
    // The flanger comes right after the limiter in the registration order, so finding it shows
    // that a skipped name does not end the registration.
    ASSERT_NE(registry.findModuleType("qel_flanger"), nullptr);
    EXPECT_EQ(registry.findModuleType("qel_flanger")->getCreator(), create_qel_flanger);
}

TEST(StudioRegistration, CreatorsRefuseABrokenLine)
{
    for (ModuleCreator creator :
         {create_compressor, create_qel_compressor, create_qel_st_compressor, create_qel_equalizer,
          create_qel_big_eq, create_qel_limiter, create_qel_flanger, create_qel_chorus,
          create_qel_stereo_chorus, create_qel_stst_chorus})
    {
        // Three refusals: no line at all, a rate that is not a number, and a negative rate. Each
        // must answer null instead of a half-built record.
        EXPECT_EQ(creator(nullptr), nullptr);
        EXPECT_EQ(creator("fast 1024 m"), nullptr);
        EXPECT_EQ(creator("-44100 1024 m"), nullptr);
    }
}

// The records that hold parameter objects end their lives through destroy slots of their own.
TEST(StudioRegistration, RecordsWithParameterObjectsDestroyThem)
{
    // A bare record with no ports supplies the default destroy slot that the others are compared
    // with.
    t_module* plain = static_cast<t_module*>(calloc(1, sizeof(t_module)));
    module_init(plain, 0, 0);
    for (ModuleCreator creator :
         {create_qel_compressor, create_qel_st_compressor, create_qel_equalizer, create_qel_big_eq,
          create_qel_flanger, create_qel_chorus, create_qel_stereo_chorus, create_qel_stst_chorus})
    {
        t_module* made = creator("44100 1024 m");
        ASSERT_NE(made, nullptr);
        // This compares only the slot's address: a record that kept the default would have no step
        // of its own for its parameter objects.
        EXPECT_NE(made->destroy, plain->destroy) << made->type_name;
        module_free_tree(made);
    }
    module_free_tree(plain);
}
