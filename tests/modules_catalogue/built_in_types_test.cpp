/*
 * Checks the built-in module types from two sides: a registry filled from the installed catalogue,
 * asked for categories, types and creators, and the table of class-based types, read by index and
 * by name. The installed catalogue is shared by the whole process, so it must be in place before a
 * registry is filled. The fixture does both steps for each of its tests; the one test outside the
 * fixture installs a cut-down catalogue for the time of its own fill.
 */
#include "modular/graph/time_saver.h"
#include "modular/records/class_module_bridge.h"
#include "modular/records/module.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/catalogue/built_in_types.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

class BuiltInTypes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Installing comes first because fillAll takes its families from the catalogue installed
        // at that moment; the test with the bare catalogue gets a registry without types in the
        // same way.
        install_built_in_types();
        registry.fillAll();
    }

    CTypeRepository registry;
};

TEST_F(BuiltInTypes, CategoriesComeInFillOrder)
{
    std::vector<std::string> names;
    for (int i = 0; i < registry.getCategoryCount(); ++i)
        names.push_back(registry.getCategory(i)->getName());
    const std::vector<std::string> expected = {"Default",    "Generators", "Resonators", "Filters",
                                               "Envelopes",  "Effects",    "In/Out",     "Logic",
                                               "Sequencers", "Mixers",     "Routing"};
    EXPECT_EQ(names, expected);
}

TEST_F(BuiltInTypes, EveryInstalledFamilyCreatesItsTypesByName)
{
    // A creation line starts with the sample rate and block size and ends with the module's name;
    // what stands between them are the type's own arguments, as the 2 0 8 of "44100 1024 2 0 8
    // keys".
    const struct
    {
        const char* type;
        const char* line;
    } cases[] = {
        {"zv_polyvkey", "44100 1024 2 0 8 keys"},
        {"not", "44100 1024 gate"},
        {"level", "44100 1024 meter"},
        {"zv_multimode_filter", "44100 1024 filter"},
        {"zv_vco", "44100 1024 osc"},
        {"zv_vadsr", "44100 1024 0.1 0.1 1 0.1 env"},
        {"zv_amp", "44100 1024 amp"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        const QELModuleTypeUse* type = registry.findModuleType(c.type);
        ASSERT_NE(type, nullptr);
        t_module* record = type->create(c.line);
        ASSERT_NE(record, nullptr);
        // The record made by create belongs to the caller, who gives it back with
        // module_free_tree.
        module_free_tree(record);
    }
}

TEST_F(BuiltInTypes, ExtraCreatorsAndTheAnalyzerAreInstalled)
{
    for (const char* name :
         {"stereo_audio_out", "stereo_audio_in", "passthrough", "honest_polyvkey", "zv_noise", "zv_amp_tw3"})
        EXPECT_NE(installed_module_creator(name), nullptr) << name;
    EXPECT_EQ(installed_module_creator("no_such_type"), nullptr);
    EXPECT_NE(installed_time_saver_analyzer_creator(), nullptr);
}

TEST(BuiltInCategories, WithoutFamiliesTheElevenCategoriesComeInOrder)
{
    static t_type_catalogue bare;
    bare = built_in_type_catalogue();
    // Emptying the families of a copy leaves the category list as it was, so what the registry
    // then holds comes from that list alone.
    bare.families = {};
    const t_type_catalogue& saved = installed_type_catalogue();
    install_type_catalogue(bare);
    CTypeRepository registry;
    registry.fillAll();
    // Done before the checks, since a fatal assertion below returns from the test at once and
    // would skip it.
    install_type_catalogue(saved);

    std::vector<std::string> names;
    for (int i = 0; i < registry.getCategoryCount(); ++i)
        names.push_back(registry.getCategory(i)->getName());
    EXPECT_EQ(names,
              (std::vector<std::string>{"Default", "Generators", "Resonators", "Filters", "Envelopes",
                                        "Effects", "In/Out", "Logic", "Sequencers", "Mixers", "Routing"}));
    const QELCategoryUse* in_out = registry.findCategory("In/Out");
    ASSERT_NE(in_out, nullptr);
    std::vector<std::string> subcategories;
    for (int index = 0; index < in_out->getSubcategoryCount(); ++index)
        subcategories.push_back(in_out->getSubcategory(index)->getName());
    EXPECT_EQ(subcategories,
              (std::vector<std::string>{"MIDI", "Inputs", "Outputs", "Sync", "Inlets", "Outlets"}));
    // "MIDI" exists as a subcategory of "In/Out", and findCategory does not look inside
    // categories, so the name is not found.
    EXPECT_EQ(registry.findCategory("MIDI"), nullptr);
    EXPECT_EQ(registry.getModuleTypeCount(), 0);
}

TEST_F(BuiltInTypes, TheClassTableListsEveryClassBasedTypeOnce)
{
    // The families' own row counts are added up and compared with the table's count, so a family
    // whose rows do not reach the table fails here.
    size_t rows = 0;
    for (const t_module_family* family : installed_type_catalogue().families)
        rows += family->classes.count;
    ASSERT_GT(rows, 0u);
    ASSERT_EQ(class_module_type_count(), rows);
    std::set<std::string> names;
    int unregistered = 0;
    for (size_t i = 0; i < class_module_type_count(); ++i)
    {
        const t_class_module_type* row = class_module_type_at(i);
        names.insert(row->type_name);
        // Adds one for each row without a category; the row of "qel_dsp_interface_module", checked
        // in the next test, is one of the two.
        unregistered += row->category == nullptr;
    }
    // A set drops repeated names, so equal sizes mean that no type name occurs twice.
    EXPECT_EQ(names.size(), rows);
    EXPECT_EQ(unregistered, 2);
    // An index one past the last row gives null, as an unknown or null name does in the lookup.
    EXPECT_EQ(class_module_type_at(rows), nullptr);
    EXPECT_EQ(find_class_module_type("no_such_type"), nullptr);
    EXPECT_EQ(find_class_module_type(nullptr), nullptr);
}

TEST_F(BuiltInTypes, ClassRowsGivePortsOwnFieldsCategoryAndTheCreatorsOfBuiltClasses)
{
    const char* custom = "Lua Synth Custom Modules";
    // The creator column is null throughout because it is not compared; the set below says which
    // rows must have one.
    const t_class_module_type expected[] = {
        {"DirectModulationMatrixModule", "DirectModulationMatrixModule", 0, 0, "%d %d", custom, nullptr},
        {"scaler_module", "ScalerModule", 1, 1, "%f %f", custom, nullptr},
        {"level_rms", "LevelModule", 1, 0, "%d", custom, nullptr},
        {"dalvo_side_chain_mixer", "DalvoStereoSideChainMixer", 4, 2, "%f", custom, nullptr},
        {"midi_polyphony_manager", "MidiPolyphonyManagerModule", 1, 128, "", custom, nullptr},
        {"multichannel_audio_in", "MultichannelAudioIn", 0, 16, "", custom, nullptr},
        {"multi_effect", "MultiEffectModuleBase", 2, 2, "", "Effects", nullptr},
        {"vn_stereo_lfo", "VnStereoLfoModule", 0, 2, "", "Generators", nullptr},
        {"qel_dsp_interface_module", "QelDSPInterfaceModule", 16, 3, "", nullptr, nullptr},
    };
    const std::set<std::string> built = {"dalvo_side_chain_mixer", "level_rms",
                                         "midi_polyphony_manager", "multichannel_audio_in",
                                         "multi_effect",           "qel_dsp_interface_module",
                                         "scaler_module",          "DirectModulationMatrixModule",
                                         "vn_stereo_lfo"};
    for (const t_class_module_type& want : expected)
    {
        SCOPED_TRACE(want.type_name);
        const t_class_module_type* row = find_class_module_type(want.type_name);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->class_name, want.class_name);
        EXPECT_EQ(row->input_count, want.input_count);
        EXPECT_EQ(row->output_count, want.output_count);
        EXPECT_STREQ(row->own_fields, want.own_fields);
        if (want.category == nullptr)
            EXPECT_EQ(row->category, nullptr);
        else
            EXPECT_STREQ(row->category, want.category);
        // Compared as two truth values, so a creator that is missing and one that is not expected
        // both fail. All nine rows of the table are in the set.
        EXPECT_EQ(row->creator != nullptr, built.count(want.type_name) == 1);
    }
}

TEST_F(BuiltInTypes, ABuiltClassRowCreatesItsType)
{
    const t_class_module_type* row = find_class_module_type("level_rms");
    ASSERT_NE(row, nullptr);
    // The row's creator is called directly, without a registry; the last word of the line becomes
    // the record's name.
    t_module* record = row->creator("44100 1024 0 meter");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->type_name, "level_rms");
    EXPECT_STREQ(record->name, "meter");
    EXPECT_EQ(record->input_count, 1);
    module_free_tree(record);
}
