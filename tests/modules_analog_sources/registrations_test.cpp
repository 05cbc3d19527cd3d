/*
 * Fills a type registry from the analog sources family alone and checks what gets filed and what
 * each entry creates. The fixture swaps in a small catalogue for each test and puts the earlier
 * one back afterwards. The tests then walk the source_types table, comparing names and order per
 * category, building a record from each type's registered defaults, and running the family's steps
 * a second time.
 */
#include "modules/analog_sources/analog_sources_family.h"

#include "decimal_text.h"
#include "modular/records/module.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The table of expected types has no row for Default or Resonators, so nothing is checked about
// them.
const t_type_category source_categories[] = {
    {"Default", {}, {}}, {"Generators", {}, {}}, {"Resonators", {}, {}},
    {"Filters", {}, {}}, {"Envelopes", {}, {}},
};
const t_module_family* const source_families[] = {&analog_sources_family};

// The family's types in each category it files under, in the order its steps file them.
const struct
{
    const char* category;
    std::vector<std::string> types;
} source_types[] = {
    {"Generators", {"constant", "lfo", "vco", "vcs", "noise"}},
    {"Filters", {"comb"}},
    {"Envelopes", {"adsr", "vadsr", "adar", "vadar", "pr", "portamento", "vca"}},
};
// Listed for the editor, with no module behind it.
const char without_creator[] = "pr";

// A registry filled from this family alone, in the program's category order.
class SourceRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The current catalogue has to be noted before the swap, and the swap made before fillAll,
        // or the registry would be filled from the wrong set.
        saved = &installed_type_catalogue();
        install_type_catalogue(catalogue);
        registry.fillAll();
    }
    // The installed catalogue outlives a single test, so the next one must find the earlier one in
    // place.
    void TearDown() override { install_type_catalogue(*saved); }

    std::vector<std::string> typesOf(const char* category) const
    {
        std::vector<std::string> names;
        const QELCategoryUse* found = registry.findCategory(category);
        // A missing category gives an empty list, which shows up as a failed comparison instead of
        // a null access.
        if (found == nullptr)
            return names;
        for (int i = 0; i < found->getModuleTypeCount(); ++i)
            names.push_back(found->getModuleType(i)->getName());
        return names;
    }

    const t_type_catalogue catalogue{source_categories, source_families, {}};
    const t_type_catalogue* saved = nullptr;
    CTypeRepository registry;
};

// The creation line a script's graph builds from the registered defaults.
std::string default_line(const QELModuleTypeUse* type)
{
    std::string line = "44100 1024 ";
    // Parameters 0 and 1 are the rate and block size already written above, so a type with no
    // others gets "44100 1024 made".
    for (int i = 2; i < type->getParameterCount(); ++i)
    {
        const QELParameter* parameter = type->getParameter(i);
        line += parameter->getKind() == creation_argument_int ? std::to_string(parameter->getIntDefault())
                                                              : decimal_text(parameter->getFloatDefault());
        line += ' ';
    }
    return line + "made";
}

// The entries' texts, ports, arguments and messages are in the registry's reviewed dump; here the family
// fills a registry alone, in its own order.
TEST_F(SourceRegistry, FilesItsTypesUnderTheirCategoriesInOrder)
{
    // Comparing whole vectors catches a wrong order and an extra type as well as a missing one.
    for (const auto& listed : source_types)
        EXPECT_EQ(typesOf(listed.category), listed.types) << listed.category;
}

TEST_F(SourceRegistry, EveryCreatorMakesItsTypeFromTheDefaultLine)
{
    for (const auto& listed : source_types)
        for (const std::string& name : listed.types)
        {
            // Adds the type's name to any failure below, since the assertions themselves look
            // alike for every type.
            SCOPED_TRACE(name);
            const QELModuleTypeUse* type = registry.findModuleType(name.c_str());
            ASSERT_NE(type, nullptr);
            if (name == without_creator)
            {
                EXPECT_EQ(type->getCreator(), nullptr);
                continue;
            }
            ASSERT_NE(type->getCreator(), nullptr);
            t_module* made = type->create(default_line(type).c_str());
            ASSERT_NE(made, nullptr) << default_line(type);
            // From here on the checks are EXPECTs, so a mismatch still reaches the call that frees
            // the record.
            EXPECT_STREQ(made->type_name, name.c_str());
            EXPECT_STREQ(made->name, "made");
            EXPECT_EQ(made->input_count, type->getInletCount());
            EXPECT_EQ(made->output_count, type->getOutletCount());
            module_free_tree(made);
        }
}

TEST_F(SourceRegistry, ASecondFillAddsNothing)
{
    const QELModuleTypeUse* before = registry.findModuleType("adsr");
    // The steps are called directly on the registry that SetUp already filled.
    for (const t_type_step& step : analog_sources_family.steps)
        step.registration(&registry);
    // The same pointer means the first entry was kept, not replaced by an equal one.
    EXPECT_EQ(registry.findModuleType("adsr"), before);
    for (const auto& listed : source_types)
        EXPECT_EQ(typesOf(listed.category), listed.types) << listed.category;
}
} // namespace
