// The family's entries as scripts use them: `tube`, `tube4` and `spring_reverb` under "Resonators", `reverb`
// under "Effects", the wind instruments under "Generators", each creating its module by name from its default
// creation arguments. Their texts, ports, messages and arguments are in the registry's reviewed dump.
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/organ.h"
#include "modules/wave_guide/registration.h"
#include "modules/wave_guide/reverb.h"
#include "modules/wave_guide/spring_reverb.h"
#include "modules/wave_guide/tube.h"
#include "modules/wave_guide/wave_guide_family.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modular/records/module.h"
#include "modular/registry/type_registry.h"
#include "params/number_text.h"

namespace
{
// The line a script gets for a type added without arguments: rate, block, the own defaults, a name.
std::string default_line(const QELModuleTypeUse* type)
{
    // Rate and block size are parameters 0 and 1 and are written here as fixed values, which is
    // why the loop starts at 2.
    std::string line = "44100 1024 ";
    for (int k = 2; k < type->getParameterCount(); ++k)
    {
        const QELParameter* parameter = type->getParameter(k);
        // The kind decides which default is read, so an integer argument is written without a
        // fraction and the others in the number format of scripts.
        line += parameter->getKind() == creation_argument_int
                    ? std::to_string(parameter->getIntDefault())
                    : NumberText::format(parameter->getFloatDefault());
        line += ' ';
    }
    // The name comes last on the line; expect_created_by_name looks for this same word in the
    // finished record.
    return line + "made";
}

void expect_created_by_name(const QELModuleTypeUse* type)
{
    t_module* record = type->create(default_line(type).c_str());
    // A fatal assertion leaves only this helper, so the caller's loop still goes on to its next
    // entry.
    ASSERT_NE(record, nullptr) << type->getName();
    EXPECT_STREQ(record->type_name, type->getName());
    EXPECT_STREQ(record->name, "made");
    // The test owns the record that create returned, and the checks above are non-fatal so that
    // this release is still reached when one of them fails.
    module_free_tree(record);
}

} // namespace

TEST(WaveGuideRegistration, ResonatorsHoldTheTubesAndTheSpringInOrder)
{
    CTypeRepository registry;
    register_wave_guide_resonator_types(&registry);
    const QELCategoryUse* category = registry.findCategory("Resonators");
    ASSERT_NE(category, nullptr);
    // The count must be right before the entries are read by index, and the indices also fix the
    // order in which the category lists them.
    ASSERT_EQ(category->getModuleTypeCount(), 3);
    EXPECT_STREQ(category->getModuleType(0)->getName(), "tube");
    EXPECT_STREQ(category->getModuleType(1)->getName(), "tube4");
    EXPECT_STREQ(category->getModuleType(2)->getName(), "spring_reverb");
}

TEST(WaveGuideRegistration, EveryEntryIsCreatedByNameFromItsDefaultLine)
{
    CTypeRepository registry;
    // The three steps fill one registry, so the lookups below also show that no step hides the
    // names of another.
    register_wave_guide_resonator_types(&registry);
    register_wave_guide_effect_types(&registry);
    register_wave_guide_generator_types(&registry);
    const struct
    {
        const char* type;
        const char* category;
    } entries[] = {{"tube", "Resonators"},     {"tube4", "Resonators"},           {"spring_reverb", "Resonators"},
                   {"reverb", "Effects"},      {"flute_resonator", "Generators"}, {"organ", "Generators"}};
    for (const auto& entry : entries)
    {
        // The lookup goes by type name alone; the category is then read back from the entry found.
        const QELModuleTypeUse* type = registry.findModuleType(entry.type);
        ASSERT_NE(type, nullptr) << entry.type;
        EXPECT_STREQ(type->getCategory()->getName(), entry.category);
        expect_created_by_name(type);
    }
    // These literal lines pin the defaults themselves. The loop above would still pass if a
    // default changed to another value that the creator accepts.
    EXPECT_EQ(default_line(registry.findModuleType("tube")), "44100 1024 0.01 1 1 made");
    EXPECT_EQ(default_line(registry.findModuleType("spring_reverb")), "44100 1024 made");
    EXPECT_EQ(default_line(registry.findModuleType("reverb")), "44100 1024 0.01 3 0.01 5 0.01 7 made");
}

TEST(WaveGuideRegistration, NamesRegisteredBeforeKeepTheirEntries)
{
    CTypeRepository registry;
    // This "tube" sits in a different category from the one the step fills, so the name has to be
    // looked for in the whole registry, not just under "Resonators".
    QELModuleTypeFill* earlier = registry.addCategory("Default")->addModuleType("tube");
    earlier->setTexts("Earlier", "Earlier", "");
    // "reverb" is taken within the very category that the effect step uses, and the entry is left
    // bare so that anything added later would show.
    registry.addCategory("Effects")->addModuleType("reverb");
    register_wave_guide_resonator_types(&registry);
    register_wave_guide_effect_types(&registry);
    EXPECT_STREQ(registry.findModuleType("tube")->getDisplayName(), "Earlier");
    // The earlier entry was given no parameters, so a count of 0 proves that the later step did
    // not add its own to it.
    EXPECT_EQ(registry.findModuleType("tube")->getParameterCount(), 0);
    EXPECT_EQ(registry.findModuleType("reverb")->getMessageCount(), 0);
    const QELCategoryUse* resonators = registry.findCategory("Resonators");
    // The skipped "tube" leaves no gap: the two remaining types move up to indices 0 and 1.
    ASSERT_EQ(resonators->getModuleTypeCount(), 2);
    EXPECT_STREQ(resonators->getModuleType(0)->getName(), "tube4");
    EXPECT_STREQ(resonators->getModuleType(1)->getName(), "spring_reverb");
}

TEST(WaveGuideRegistration, FamilyRecordNamesItsStepsAndCreators)
{
    EXPECT_STREQ(wave_guide_family.name, "wave_guide");
    // The count is asserted first because the lines below index the steps directly.
    ASSERT_EQ(wave_guide_family.steps.count, 3u);
    EXPECT_STREQ(wave_guide_family.steps.items[0].category, "Resonators");
    EXPECT_STREQ(wave_guide_family.steps.items[1].category, "Effects");
    EXPECT_STREQ(wave_guide_family.steps.items[2].category, "Generators");
    // Comparing function addresses shows that a name leads to the right creator without building a
    // module.
    EXPECT_EQ(find_family_creator(wave_guide_family, "flute_resonator"), create_flute_resonator);
    EXPECT_EQ(find_family_creator(wave_guide_family, "organ"), create_organ);
    EXPECT_EQ(find_family_creator(wave_guide_family, "tube"), create_tube);
    EXPECT_EQ(find_family_creator(wave_guide_family, "tube4"), create_tube4);
    EXPECT_EQ(find_family_creator(wave_guide_family, "spring_reverb"), create_spring_reverb);
    // The script name is "reverb" although its creator is create_tube_reverb, so this pair cannot
    // be inferred from the naming of the others.
    EXPECT_EQ(find_family_creator(wave_guide_family, "reverb"), create_tube_reverb);
}
