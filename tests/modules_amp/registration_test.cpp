#include "modules/amp/registration.h"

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

struct Entry
{
    const char* type_name;
    const char* display;
    const char* heading;
    const char* inlet;
    const char* outlet;
    int outputs;
    std::vector<Message> messages;
};

TEST(AmpRegistration, EntriesAndTheirCreators)
{
    CTypeRepository registry;
    register_amp_effect_types(&registry);
    const std::vector<Message> tone = {{65535, "On/Off", "Set module on/off"},
                                       {1, "Cutoff frequency", "Set Cutoff Frequency"}};
    const Entry entries[] = {
        {"tone_stack", "tone_stack", "{{\\b tone_stack}", "Input Signal", "Output Signal", 1, tone},
        {"guitar_amplifier",
         "Guitar Amplifier",
         "{{\\b Guitar Amplifier}",
         "Audio Input",
         "Audio Output",
         1,
         {{65535, "On/off", "Turn the module on or off"},
          {1, "Channel", "Choose the channel"},
          {2, "Ch1 Bite", "Channel 1 Bite"},
          {3, "Ch1 Drive", "Channel 1 Drive"},
          {4, "Ch1 Punch", "Channel 1 Punch"},
          {5, "Ch1 Level", "Channel 1 Level"},
          {6, "Ch2 Drive", "Channel 2 Drive"},
          {7, "Ch2 Punch", "Channel 2 Punch"},
          {8, "Ch2 Level", "Channel 2 Level"},
          {9, "Low", "Low Eq"},
          {10, "High", "High Eq"}}},
        {"guitar_cabinet",
         "Guitar Cabinet",
         "{{\\b Guitar Cabinet}",
         "Audio Input",
         "Audio Output",
         2,
         {{65535, "On/off", "Turn the module on or off"}, {1, "Air", "Amount of early reflections"}}},
        {"gtr_amp", "Gtr Amp", "{{\\b Gtr Amp}", "Input Signal", "Output Signal", 1, tone},
    };
    for (const Entry& entry : entries)
    {
        const QELModuleTypeUse* type = registry.findModuleType(entry.type_name);
        ASSERT_NE(type, nullptr) << entry.type_name;
        EXPECT_STREQ(type->getCategory()->getName(), "Effects");
        EXPECT_STREQ(type->getDisplayName(), entry.display);
        EXPECT_STREQ(type->getLittleHelp(), entry.display);
        EXPECT_EQ(std::string(type->getHelp()).rfind(entry.heading, 0), 0u) << type->getHelp();
        // The cabinet's second output has no name.
        ASSERT_EQ(type->getInletCount(), 1);
        EXPECT_STREQ(type->getInletName(0), entry.inlet);
        ASSERT_EQ(type->getOutletCount(), 1);
        EXPECT_STREQ(type->getOutletName(0), entry.outlet);
        ASSERT_EQ(type->getParameterCount(), 2);
        EXPECT_STREQ(type->getParameter(0)->getName(), "Sampling Rate");
        EXPECT_STREQ(type->getParameter(1)->getName(), "Buffer Size");
        ASSERT_EQ(type->getMessageCount(), int(entry.messages.size()));
        for (int k = 0; k < type->getMessageCount(); ++k)
        {
            EXPECT_EQ(type->getMessage(k)->getId(), entry.messages[k].id);
            EXPECT_EQ(type->getMessage(k)->getName(), entry.messages[k].name);
            EXPECT_EQ(type->getMessage(k)->getHelp(), entry.messages[k].help);
        }
        t_module* record = type->create("44100 1024 m");
        ASSERT_NE(record, nullptr) << entry.type_name;
        EXPECT_STREQ(record->type_name, entry.type_name);
        EXPECT_STREQ(record->name, "m");
        EXPECT_EQ(record->input_count, 1);
        EXPECT_EQ(record->output_count, entry.outputs);
        module_free_tree(record);
    }
}

TEST(AmpRegistration, ASecondRegistrationKeepsTheFirstEntries)
{
    CTypeRepository registry;
    register_amp_effect_types(&registry);
    register_amp_effect_types(&registry);
    const QELModuleTypeUse* type = registry.findModuleType("guitar_amplifier");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->getMessageCount(), 11);
}
} // namespace
