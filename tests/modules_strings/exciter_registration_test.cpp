#include "modules/strings/registration.h"

#include "modular/module.h"
#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/strings/noise_damper.h"
#include "modules/strings/plectre.h"
#include "modules/strings/strings_family.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct ExpectedMessage
{
    int id;
    const char* name;
    const char* help;
};

struct ExpectedExciter
{
    const char* name;
    const char* display_name;
    const char* help_start;
    std::vector<const char*> inlets;
    const char* outlet;
    std::vector<ExpectedMessage> messages;
    ModuleCreator creator;
    int inputs;
};

void expect_exciter(const QELModuleTypeUse* type, const ExpectedExciter& e)
{
    ASSERT_NE(type, nullptr) << e.name;
    SCOPED_TRACE(e.name);
    EXPECT_STREQ(type->getDisplayName(), e.display_name);
    EXPECT_STREQ(type->getLittleHelp(), e.display_name);
    EXPECT_EQ(std::string(type->getHelp()).find(e.help_start), 0u);
    ASSERT_EQ(type->getInletCount(), static_cast<int>(e.inlets.size()));
    for (size_t i = 0; i < e.inlets.size(); ++i)
        EXPECT_STREQ(type->getInletName(static_cast<int>(i)), e.inlets[i]);
    ASSERT_EQ(type->getOutletCount(), 1);
    EXPECT_STREQ(type->getOutletName(0), e.outlet);
    ASSERT_EQ(type->getMessageCount(), static_cast<int>(e.messages.size()));
    for (size_t i = 0; i < e.messages.size(); ++i)
    {
        const QELMessage* m = type->getMessage(static_cast<int>(i));
        EXPECT_EQ(m->getId(), e.messages[i].id);
        EXPECT_STREQ(m->getName(), e.messages[i].name);
        EXPECT_STREQ(m->getHelp(), e.messages[i].help);
    }
    ASSERT_EQ(type->getParameterCount(), 4);
    EXPECT_STREQ(type->getParameter(0)->getName(), "Sampling Rate");
    EXPECT_STREQ(type->getParameter(1)->getName(), "Buffer Size");
    const char* names[2] = {"Stiffness", "Strength"};
    const float defaults[2] = {500.0f, 1.0f};
    const float lows[2] = {1.0f, 0.0f};
    const float highs[2] = {20000.0f, 2.0f};
    for (int k = 0; k < 2; ++k)
    {
        const QELParameter* p = type->getParameter(2 + k);
        EXPECT_STREQ(p->getName(), names[k]);
        EXPECT_EQ(p->getFloatDefault(), defaults[k]);
        EXPECT_EQ(p->getFloatMinimum(), lows[k]);
        EXPECT_EQ(p->getFloatMaximum(), highs[k]);
        EXPECT_EQ(p->getFlag(), 1);
    }
    EXPECT_EQ(type->getCreator(), e.creator);
    EXPECT_EQ(find_family_creator(strings_family, e.name), e.creator);
    // The default creation line a script gets.
    t_module* made = type->create("44100 1024 500 1 x");
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->type_name, e.name);
    EXPECT_EQ(made->input_count, e.inputs);
    EXPECT_EQ(made->output_count, 1);
    module_free_tree(made);
}
} // namespace

TEST(StringExciterRegistration, ExcitersAreGeneratorsWithTheirTextsPortsMessagesAndArguments)
{
    CTypeRepository registry;
    register_string_generator_types(&registry);
    const QELCategoryUse* category = registry.findCategory("Generators");
    ASSERT_NE(category, nullptr);
    EXPECT_STREQ(category->getModuleType(0)->getName(), "plectre");
    expect_exciter(registry.findModuleType("plectre"),
                   {"plectre",
                    "Plectrum",
                    "{{\\b Plectrum} \\par ",
                    {"Trig Signal", "Stiffness Modulation Signal", "Inverse Stiffness Modulation Signal",
                     "Strength Modulation Signal"},
                    "Output Signal",
                    {{1, "Stiffness", "Set the stiffness of the plectre"},
                     {2, "Strength", "Set the strength of the plectre"},
                     {3, "Trig", "Trig the plectre"},
                     {4, "Mod1", "Set the amount of variation of the stiffness"},
                     {5, "Mod2", "Set the amount of variation of the inverse stiffness"},
                     {6, "Mod3", "Set the amount of variation of the strength"}},
                    create_plectre,
                    4});
    EXPECT_FALSE(registry.findModuleType("plectre")->getFlag9());
    EXPECT_STREQ(category->getModuleType(1)->getName(), "noise_damper");
    expect_exciter(registry.findModuleType("noise_damper"),
                   {"noise_damper",
                    "Noise Damper",
                    "{{\\b Noise Damper} \\par TODO. \\par} ",
                    {"Trig Signal"},
                    "Output signal",
                    {{1, "Stiffness", "Set the stiffness of the Noise Damper"},
                     {2, "Strength", "Set the strength of the Noise Damper"}},
                    create_noise_damper,
                    4});
    EXPECT_TRUE(registry.findModuleType("noise_damper")->getFlag9());
}
