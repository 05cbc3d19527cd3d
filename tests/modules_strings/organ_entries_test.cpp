#include "modular/module.h"
#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/strings/pick_up.h"
#include "modules/strings/registration.h"
#include "modules/strings/strings_family.h"
#include "modules/strings/tone_wheel.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct ExpectedMessage
{
    int id;
    const char* name;
    const char* help;
};

void expect_messages(const QELModuleTypeUse* type, std::initializer_list<ExpectedMessage> messages)
{
    ASSERT_EQ(type->getMessageCount(), static_cast<int>(messages.size()));
    int k = 0;
    for (const ExpectedMessage& m : messages)
    {
        const QELMessage* message = type->getMessage(k++);
        EXPECT_EQ(message->getId(), m.id);
        EXPECT_STREQ(message->getName(), m.name);
        EXPECT_STREQ(message->getHelp(), m.help);
    }
}
} // namespace

TEST(OrganEntries, PickUpIsAnEffectWithItsGeometryArguments)
{
    CTypeRepository registry;
    register_string_effect_types(&registry);
    const QELModuleTypeUse* type = registry.findModuleType("pick_up");
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->getCategory()->getName(), "Effects");
    EXPECT_STREQ(type->getDisplayName(), "Pickup");
    EXPECT_STREQ(type->getLittleHelp(), "Pickup");
    EXPECT_EQ(std::string(type->getHelp()).find("{{\\b Pickup}"), 0u);
    ASSERT_EQ(type->getInletCount(), 1);
    EXPECT_STREQ(type->getInletName(0), "Input Signal");
    ASSERT_EQ(type->getOutletCount(), 1);
    EXPECT_STREQ(type->getOutletName(0), "Output Signal");
    expect_messages(type, {{1, "Symmetry", "Set the symetry"},
                           {2, "Distance", "Set the tine-coil distance"},
                           {3, "Amp In", "Set the input amplification"},
                           {7, "Amp Out", "Set the output amplification"}});
    struct Row
    {
        const char* name;
        float value;
        float lo;
        float hi;
    };
    const Row rows[] = {{"Symetry", 0.0f, -2.0f, 2.0f},
                        {"Distance (m)", 1.0f, 0.1f, 2.0f},
                        {"Input gain", 1.0f, 0.1f, 10.0f},
                        {"Output gain", 1.0f, 0.1f, 10.0f}};
    ASSERT_EQ(type->getParameterCount(), 6);
    EXPECT_STREQ(type->getParameter(0)->getName(), "Sampling Rate");
    EXPECT_STREQ(type->getParameter(1)->getName(), "Buffer Size");
    for (int i = 0; i < 4; ++i)
    {
        const QELParameter* p = type->getParameter(i + 2);
        EXPECT_STREQ(p->getName(), rows[i].name);
        EXPECT_EQ(p->getKind(), 1);
        EXPECT_FLOAT_EQ(p->getFloatDefault(), rows[i].value);
        EXPECT_FLOAT_EQ(p->getFloatMinimum(), rows[i].lo);
        EXPECT_FLOAT_EQ(p->getFloatMaximum(), rows[i].hi);
    }
    EXPECT_EQ(type->getCreator(), create_pick_up);
    EXPECT_EQ(find_family_creator(strings_family, "pick_up"), create_pick_up);
    t_module* made = type->create("44100 1024 0 1 1 1 p");
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->type_name, "pick_up");
    module_free_tree(made);
}

TEST(OrganEntries, ToneWheelIsAGeneratorWithItsFootageButtons)
{
    CTypeRepository registry;
    register_string_generator_types(&registry);
    const QELModuleTypeUse* type = registry.findModuleType("tone_wheel");
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->getCategory()->getName(), "Generators");
    EXPECT_STREQ(type->getDisplayName(), "Tone Wheel");
    EXPECT_STREQ(type->getLittleHelp(), "Tone Wheel");
    EXPECT_EQ(std::string(type->getHelp()).find("{{\\b Tone Wheel}"), 0u);
    ASSERT_EQ(type->getInletCount(), 2);
    EXPECT_STREQ(type->getInletName(0), "Gate Signal");
    EXPECT_STREQ(type->getInletName(1), "Pitch Signal");
    ASSERT_EQ(type->getOutletCount(), 1);
    EXPECT_STREQ(type->getOutletName(0), "Output Signal");
    expect_messages(type, {{1, "Fine", "Set the fine frequency offset"},
                           {4, "Wave Type", "Set the Tone Wheel waveform"},
                           {3, "Switch Quality", "Set the quality of the note switch"},
                           {10, "16'", "Set tone wheel to 16'"},
                           {11, "5' 1/3", "Set tone wheel to 5' 1/3"},
                           {12, "8'", "Set tone wheel to 8'"},
                           {13, "4'", "Set tone wheel to 4'"},
                           {14, "2' 2/3", "Set tone wheel to 2' 2/3"},
                           {15, "2'", "Set tone wheel to 2'"},
                           {16, "1' 2/3", "Set tone wheel to 1' 2/3"},
                           {17, "1' 1/3", "Set tone wheel to 1' 1/3"},
                           {18, "1'", "Set tone wheel to 1'"}});
    ASSERT_EQ(type->getParameterCount(), 2);
    EXPECT_EQ(type->getCreator(), create_tone_wheel);
    EXPECT_EQ(find_family_creator(strings_family, "tone_wheel"), create_tone_wheel);
    t_module* made = type->create("44100 1024 w");
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->type_name, "tone_wheel");
    module_free_tree(made);
}
