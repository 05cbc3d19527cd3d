#include "modular/module.h"
#include "modular/time_saver.h"
#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/catalogue/built_in_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class BuiltInTypes : public ::testing::Test
{
protected:
    void SetUp() override
    {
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
    const std::vector<std::string> expected = {"Default", "Generators", "Resonators", "Filters",
                                               "Envelopes", "Effects", "In/Out", "Logic",
                                               "Sequencers", "Mixers", "Routing"};
    EXPECT_EQ(names, expected);
}

TEST_F(BuiltInTypes, EveryInstalledFamilyCreatesItsTypesByName)
{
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
        module_free_tree(record);
    }
}

TEST_F(BuiltInTypes, ExtraCreatorsAndTheAnalyzerAreInstalled)
{
    for (const char* name : {"stereo_audio_out", "stereo_audio_in", "passthrough", "honest_polyvkey", "zv_noise",
                             "zv_amp_tw3"})
        EXPECT_NE(installed_extra_module_creator(name), nullptr) << name;
    EXPECT_EQ(installed_extra_module_creator("no_such_type"), nullptr);
    EXPECT_NE(installed_time_saver_analyzer_creator(), nullptr);
}
