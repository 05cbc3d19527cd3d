// The categories without an entry-by-entry walk of their own, and the subcategories of "In/Out", after a
// full fill: which types each holds, in the order each promises.
#include "modular/type_registry.h"
#include "modules/catalogue/built_in_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<std::string> names_in(const QELCategoryUse& category)
{
    std::vector<std::string> names;
    for (int i = 0; i < category.getModuleTypeCount(); ++i)
        names.push_back(category.getModuleType(i)->getName());
    return names;
}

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
        {"In/Out", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.category);
        const QELCategoryUse* category = registry.findCategory(c.category);
        ASSERT_NE(category, nullptr);
        EXPECT_EQ(names_in(*category), c.types);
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
    ASSERT_EQ(in_out->getSubcategoryCount(), 6);
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(cases[i].subcategory);
        const QELCategoryUse* sub = in_out->getSubcategory(i);
        ASSERT_NE(sub, nullptr);
        EXPECT_STREQ(sub->getName(), cases[i].subcategory);
        EXPECT_EQ(names_in(*sub), cases[i].types);
    }
}
