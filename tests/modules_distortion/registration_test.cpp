#include "modules/distortion/registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modular/module.h"
#include "modular/type_registry.h"

namespace
{
struct Message
{
    int id;
    std::string name, help;
};

TEST(DistortionRegistration, DistortionEntry)
{
    CTypeRepository registry;
    register_distortion_effect_types(&registry);
    const QELModuleTypeUse* type = registry.findModuleType("distortion");
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->getCategory()->getName(), "Effects");
    EXPECT_STREQ(type->getDisplayName(), "Distortion");
    EXPECT_STREQ(type->getLittleHelp(), "Distortion");
    EXPECT_EQ(std::string(type->getHelp()).rfind("{{\\b Distortion}", 0), 0u);
    ASSERT_EQ(type->getInletCount(), 1);
    EXPECT_STREQ(type->getInletName(0), "Input Signal");
    ASSERT_EQ(type->getOutletCount(), 1);
    EXPECT_STREQ(type->getOutletName(0), "Output Signal");
    ASSERT_EQ(type->getParameterCount(), 2);
    EXPECT_STREQ(type->getParameter(0)->getName(), "Sampling Rate");
    EXPECT_STREQ(type->getParameter(1)->getName(), "Buffer Size");
    const std::vector<Message> messages = {{65535, "On/Off", "Set module on/off"},
                                           {1, "Drive", "Set the input gain"},
                                           {2, "Tone", "Set the tone"},
                                           {3, "Level", "Set the output gain"},
                                           {4, "Type", "Set the distortion type"}};
    ASSERT_EQ(type->getMessageCount(), int(messages.size()));
    for (int k = 0; k < type->getMessageCount(); ++k)
    {
        EXPECT_EQ(type->getMessage(k)->getId(), messages[k].id);
        EXPECT_EQ(type->getMessage(k)->getName(), messages[k].name);
        EXPECT_EQ(type->getMessage(k)->getHelp(), messages[k].help);
    }
    t_module* record = type->create("44100 1024 d");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->type_name, "distortion");
    module_free_tree(record);
}

TEST(DistortionRegistration, WaveshaperEntryHasNoMessages)
{
    CTypeRepository registry;
    register_distortion_effect_types(&registry);
    const QELModuleTypeUse* type = registry.findModuleType("dist_waveshaper");
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->getDisplayName(), "Distortion Waveshaper");
    EXPECT_EQ(type->getMessageCount(), 0);
    EXPECT_STREQ(type->getInletName(0), "Input Signal");
    EXPECT_STREQ(type->getOutletName(0), "Output Signal");
    EXPECT_EQ(type->getParameterCount(), 2);
    t_module* record = type->create("44100 1024 w");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->type_name, "dist_waveshaper");
    module_free_tree(record);
    EXPECT_EQ(registry.findModuleType("effect_eq_3"), nullptr);
}
} // namespace
