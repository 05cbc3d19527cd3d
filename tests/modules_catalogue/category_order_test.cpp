// After a full fill, the categories and the subcategories of "In/Out": the types each promises, in its order;
// a fill over names already registered, the registration order, and a category's own order list.
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/catalogue/built_in_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// Only the types filed directly in the category are read, by index. Types held by its
// subcategories do not appear, which is why the "In/Out" test can expect an empty list from the
// parent and then call this on each subcategory.
std::vector<std::string> names_in(const QELCategoryUse& category)
{
    std::vector<std::string> names;
    for (int i = 0; i < category.getModuleTypeCount(); ++i)
        names.push_back(category.getModuleType(i)->getName());
    return names;
}

// The names that `table` lists, in the order they stand in `names`. A type the table does not name (one a
// family added since) may stand anywhere among them; the reviewed registry dump holds each category's whole
// list.
std::vector<std::string> listed_in(const std::vector<std::string>& names,
                                   const std::vector<std::string>& table)
{
    // The walk goes over `names`, not `table`, so the result keeps the registry's order and a
    // comparison with `table` tests order as well as presence. With names {a, x, b} and table {b,
    // a} the result is {a, b}, which differs from the table. A missing type makes the result
    // shorter and a type filed twice makes it longer, so both fail too.
    std::vector<std::string> listed;
    for (const std::string& name : names)
        if (std::find(table.begin(), table.end(), name) != table.end())
            listed.push_back(name);
    return listed;
}

// The numbers run from 1 to 12 without padding: "inlet_" gives "inlet_1" up to "inlet_12". The
// order is numeric, so "inlet_10" comes after "inlet_9" and not after "inlet_1".
std::vector<std::string> numbered(const char* stem)
{
    std::vector<std::string> names;
    for (int k = 1; k <= 12; ++k)
        names.push_back(stem + std::to_string(k));
    return names;
}
} // namespace

TEST(CategoryOrder, EachCategoryListsItsTypesInItsOwnOrder)
{
    install_built_in_types();
    CTypeRepository registry;
    registry.fillAll();
    // Each category's table of types, in registration order.
    const struct
    {
        const char* category;
        std::vector<std::string> types;
    } cases[] = {
        {"Default", {"mover", "mult", "audio_send"}},
        {"Filters",
         {"vlowpass2", "vhighpass2", "vlowpass4", "zv_multimode_filter", "bandpass2", "lowpass1", "lowpass2",
          "sbandpass2", "highpass1", "vbandpass2", "comb"}},
        {"Logic", {"not", "and", "nand", "or", "nor", "xor", "less", "toggle"}},
        {"Sequencers",
         {"sequencer_dg_s", "sequencer_dg", "sequencer_sg_s", "sequencer_sg", "sequencer_cv_s",
          "sequencer_cv", "sequencer"}},
        {"Mixers", {"plus", "mix2", "mix3", "mix4", "mix5", "polymixer"}},
        {"Routing", {"selector2", "selector3", "selector4", "on_off", "on_off2", "on_off3", "on_off4"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.category);
        const QELCategoryUse* category = registry.findCategory(c.category);
        // The pointer is dereferenced just below, so a missing category must end the test here;
        // the cases after it are then not run.
        ASSERT_NE(category, nullptr);
        EXPECT_EQ(listed_in(names_in(*category), c.types), c.types);
    }
}

TEST(CategoryOrder, InOutSubcategoriesListTheirTypesInOrder)
{
    install_built_in_types();
    CTypeRepository registry;
    registry.fillAll();
    const struct
    {
        const char* subcategory;
        std::vector<std::string> types;
    } cases[] = {
        {"MIDI",
         {"polyvkey", "polykey", "zv_polyvkey", "itpolyvkey", "keyboard", "vkeyboard", "damper", "mod_wheel",
          "breath_ctrl", "pitch_wheel", "after_touch"}},
        {"Inputs", {"audio_in", "stereo_audio_in"}},
        {"Outputs", {"level", "audio_out", "stereo_audio_out"}},
        {"Sync", {"master_sync_input", "master_recorder_trig"}},
        {"Inlets", numbered("inlet_")},
        {"Outlets", numbered("outlet_")},
    };
    const QELCategoryUse* in_out = registry.findCategory("In/Out");
    ASSERT_NE(in_out, nullptr);
    // Every type of "In/Out" stands in one of its subcategories.
    EXPECT_EQ(names_in(*in_out), std::vector<std::string>{});
    // The loop below uses one index for both the subcategories and `cases`, so the counts must
    // match before it starts. A plain expectation would let a surplus subcategory read past the
    // end of the array.
    ASSERT_EQ(static_cast<size_t>(in_out->getSubcategoryCount()), std::size(cases));
    for (int i = 0; i < in_out->getSubcategoryCount(); ++i)
    {
        SCOPED_TRACE(cases[i].subcategory);
        const QELCategoryUse* sub = in_out->getSubcategory(i);
        ASSERT_NE(sub, nullptr);
        // Comparing by position also pins the order of the subcategories themselves, not just
        // their contents.
        EXPECT_STREQ(sub->getName(), cases[i].subcategory);
        EXPECT_EQ(listed_in(names_in(*sub), cases[i].types), cases[i].types);
    }
}

TEST(CategoryFill, ANameAlreadyRegisteredKeepsItsEntryAndTheOthersFollowInOrder)
{
    install_built_in_types();
    CTypeRepository registry;
    // Both names are filed under "Default" before their families register, while a full fill puts
    // them in "Generators" and "Effects". The different category shows later which of the two
    // registrations the entry came from.
    QELModuleTypeFill* early = registry.addCategory("Default")->addModuleType("noise");
    ASSERT_NE(early, nullptr);
    early->setTexts("mine", "mine", "{mine}");
    QELModuleTypeFill* early_delay = registry.addCategory("Default")->addModuleType("delay");
    ASSERT_NE(early_delay, nullptr);
    // Only these two families are registered, not the full set, so this registry holds fewer types
    // than `full` below.
    register_generator_types(&registry);
    register_effect_types(&registry);

    const QELModuleTypeUse* noise = registry.findModuleType("noise");
    ASSERT_NE(noise, nullptr);
    EXPECT_STREQ(noise->getCategory()->getName(), "Default");
    EXPECT_STREQ(noise->getDisplayName(), "mine");
    // A null creator and zero outlets show that the generator family left the early entry wholly
    // alone, rather than keeping its texts and filling in the rest.
    EXPECT_EQ(noise->getCreator(), nullptr);
    EXPECT_EQ(noise->getOutletCount(), 0);
    EXPECT_EQ(registry.findModuleType("delay")->getParameterCount(), 0);

    // The others in the order a registry filled from scratch gives them.
    CTypeRepository full;
    full.fillAll();
    const struct
    {
        const char* category;
        const char* skipped;
    } cases[] = {{"Generators", "noise"}, {"Effects", "delay"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.category);
        const QELCategoryUse* reference = full.findCategory(c.category);
        ASSERT_NE(reference, nullptr);
        std::vector<std::string> expected;
        // The expected list is the full registry's order minus two kinds of name: the one
        // registered early, which stays in "Default", and those that the two families called above
        // do not register. Removing names leaves the relative order of the others unchanged.
        for (const std::string& name : names_in(*reference))
            if (name != c.skipped && registry.findModuleType(name.c_str()) != nullptr)
                expected.push_back(name);
        const QELCategoryUse* category = registry.findCategory(c.category);
        ASSERT_NE(category, nullptr);
        std::vector<std::string> order;
        for (int i = 0; i < category->getModuleTypeCount(); ++i)
            order.push_back(category->getModuleType(i)->getName());
        EXPECT_EQ(order, expected);
    }
}

TEST(CategoryFill, RegistrationOrderFollowsTheCategoryOrder)
{
    install_built_in_types();
    CTypeRepository registry;
    registry.fillAll();
    // Between the first and the last entry of each category its types stand in the category's own order.
    for (const char* name : {"Generators", "Effects", "Resonators"})
    {
        SCOPED_TRACE(name);
        const QELCategoryUse* category = registry.findCategory(name);
        ASSERT_NE(category, nullptr);
        std::vector<std::string> in_category;
        for (int i = 0; i < category->getModuleTypeCount(); ++i)
            in_category.push_back(category->getModuleType(i)->getName());
        std::vector<std::string> registered;
        // The registry-wide list is cut down to one category by comparing category pointers, which
        // works because both come from the same registry. Types of other categories may stand in
        // between: a registration order of g1, e1, g2 gives {g1, g2} for the category of g1 and
        // g2.
        for (int i = 0; i < registry.getModuleTypeCount(); ++i)
        {
            const QELModuleTypeUse* type = registry.getModuleType(i);
            if (type->getCategory() == category)
                registered.push_back(type->getName());
        }
        EXPECT_EQ(registered, in_category);
    }
}

TEST(CategoryOrder, ListedTypesComeFirstInListOrderAndTheRestKeepTheirs)
{
    const struct
    {
        // The inputs are C strings because the registry calls take them in that form. The expected
        // names are std::string so that the vectors compare by text and not by pointer.
        std::vector<const char*> filed;
        std::vector<const char*> order;
        std::vector<std::string> expected;
    } cases[] = {
        {{"a", "b", "c", "d"}, {"d", "b"}, {"d", "b", "a", "c"}},
        {{"a", "b", "c"}, {"c", "b", "a"}, {"c", "b", "a"}},
        {{"a", "b", "c"}, {"x", "c", "c", "y"}, {"c", "a", "b"}},
        {{"a", "b"}, {}, {"a", "b"}},
        {{"a"}, {"a", "b"}, {"a"}},
    };
    for (const auto& c : cases)
    {
        CTypeRepository registry;
        QELCategoryFill* other = registry.addCategory("Other");
        other->addModuleType("before");
        QELCategoryFill* category = registry.addCategory("Mine");
        // "between" goes in right after the first type, so the places of "Mine" in the
        // registration order are not contiguous. The first case yields before, a, between, b, c,
        // d.
        for (size_t i = 0; i < c.filed.size(); ++i)
        {
            category->addModuleType(c.filed[i]);
            if (i == 0)
                other->addModuleType("between");
        }
        // Names in the list that the category lacks, such as "x", are passed over without being
        // created, and a repeated "c" counts once. For the empty list data() may be null, and it
        // is passed with a count of 0.
        category->orderModuleTypes(c.order.data(), static_cast<int>(c.order.size()));

        const QELCategoryUse* mine = registry.findCategory("Mine");
        std::vector<std::string> order;
        for (int i = 0; i < mine->getModuleTypeCount(); ++i)
            order.push_back(mine->getModuleType(i)->getName());
        EXPECT_EQ(order, c.expected);

        // The registration order keeps the other category's places and puts this one's in its new order.
        std::vector<std::string> registered;
        for (int i = 0; i < registry.getModuleTypeCount(); ++i)
            registered.push_back(registry.getModuleType(i)->getName());
        // "before" and "between" must stay at positions 0 and 2 while the new order fills the
        // places around them. The first case becomes before, d, between, b, a, c.
        std::vector<std::string> expected = {"before"};
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            expected.push_back(c.expected[i]);
            if (i == 0)
                expected.push_back("between");
        }
        EXPECT_EQ(registered, expected);
        // Lookup by name must still reach each type after the reordering has moved the entries.
        for (const std::string& name : c.expected)
            EXPECT_NE(registry.findModuleType(name.c_str()), nullptr) << name;
    }
}
