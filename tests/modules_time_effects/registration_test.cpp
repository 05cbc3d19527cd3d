#include "modules/time_effects/registration.h"

#include "modular/module.h"
#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/time_effects/auto_wah.h"
#include "modules/time_effects/phaser.h"
#include "modules/time_effects/ping_pong_delay.h"
#include "modules/time_effects/reverberator.h"
#include "modules/time_effects/sync_chorus.h"
#include "modules/time_effects/time_effects_family.h"
#include "modules/time_effects/tremolo.h"
#include "modules/time_effects/wah.h"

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

struct ExpectedArgument
{
    const char* name;
    float default_value;
    float minimum;
    float maximum;
};

struct ExpectedType
{
    const char* name;
    const char* display_name;
    const char* help_heading;
    std::vector<const char*> inlets;
    std::vector<const char*> outlets;
    std::vector<ExpectedMessage> messages;
    ModuleCreator creator;
    int panel_width;
    std::vector<ExpectedArgument> arguments = {};
};

std::vector<ExpectedType> expected_types()
{
    return {
        {"tremolo",
         "Tremolo",
         "{\\b Tremolo}",
         {"Audio Input Signal"},
         {"Ouput Left Signal", "Ouput Right Signal"},
         {{9, "Speed", "Set the tremolo speed"},
          {2, "Depth", "Set the effect depth"},
          {3, "Wave Type", "Set the wave type (tri/rounded)"},
          {65535, "On/Off", "Set the effect on or off"},
          {5, "Stereo", "Set the tremolo mono or stereo"},
          {10, "Sync", "Set the tremolo synchronization to the master clock"}},
         create_tremolo,
         100},
        {"wah",
         "Wah",
         "{\\b Wah}",
         {"Sync Input", "Reset Input", "Audio Input"},
         {"Audio Output"},
         {{65535, "On/off", "Turn the module on or off"},
          {1, "Cutoff frequency", "Set the wah wah cutoff frequency"},
          {3, "Depth", "Set the wah wah depth"},
          {5, "Speed", "Set the wah wah speed when not synchronized to the master clock"},
          {4, "Sync", "Set the wah wah synchronization to the master clock"}},
         create_wah,
         90},
        {"auto_wah",
         "Auto Wah",
         "{\\b Auto Wah}",
         {"Audio Input"},
         {"Audio Output"},
         {{65535, "On/off", "Turn the module on or off"},
          {1, "Cutoff frequency", "Set the wah wah cutoff frequency"},
          {3, "Depth", "Set the wah wah depth"},
          {4, "Speed", "Set the wah wah speed"}},
         create_auto_wah,
         90},
        {"sync_ping_pong_delay",
         "Sync Ping Pong Delay ",
         "{\\b Sync Ping Pong Delay}",
         {"Sync Input", "Left Input Signal", "Right Input Signal"},
         {"Left Output Signal", "Right Output Signal"},
         {{5, "Delay Time", "Set delay length when not synced"},
          {1, "Delay Steps", "Set delay length in steps when synced"},
          {8, "Sync", "Switch synchronization on or off"},
          {4, "Cutoff", "Set the cutoff frequency of the delay's filter"},
          {3, "Pan", "Set the balance"},
          {6, "Feedback", "Set the amount of feedback"},
          {7, "Mix", "Set the dry/wet ratio"}},
         create_sync_ping_pong_delay,
         160},
        {"phaser",
         "Phaser",
         "{\\b Phaser}",
         {"Input Signal", "Input Modulation Signal"},
         {"Output Signal"},
         {{1, "Frequency", "Set the center frequency"},
          {2, "Feedback", "Set the amount of feedback"},
          {4, "Mix", "Set the dry/wet ratio"},
          {3, "Depth", "Set the amount of modulation"},
          {65535, "On/Off", "Switches the phaser on or off"},
          {6, "Inverter", "Invert the modulation signal"}},
         create_phaser,
         115,
         {{"Frequency (s)", 500.0f, 20.0f, 20000.0f},
          {"Feedback", 0.0f, 0.0f, 0.99f},
          {"Mix", 0.0f, 0.0f, 1.0f},
          {"Depth", 0.0f, 0.0f, 1.0f}}},
        {"zv_sync_chorus",
         "ZV Sync Chorus",
         "{\\b ZV Sync Chorus}",
         {"Sync Input", "Input Right Signal", "Input Modulation Signal"},
         {"Output Left Signal", "Output Right Signal"},
         {{10, "Inverter", "Inverts the modulation signal on the left delay line"}},
         create_zv_sync_chorus,
         151},
        {"reverberator",
         "Reverberator",
         "{\\b Reverberator}",
         {"Input Left Signal", "Input Right Signal"},
         {"Output Left Signal", "Output Right Signal"},
         {{1, "Room size", "Set the room size"},
          {2, "Decay", "Set the decay time"},
          {3, "Low Freq Damp", "Set the decay time at low frequencies"},
          {4, "High freq Damp", "Set the high frequency decay time"},
          {5, "Diffusion", "Set the diffusion"},
          {6, "Mix", "Set the ratio of Dry and Wet signal"}},
         create_reverberator,
         165},
    };
}
} // namespace

TEST(TimeEffectsRegistration, EntriesHoldTheirTextsPortsMessagesAndCreator)
{
    CTypeRepository registry;
    register_time_effect_types(&registry);
    const QELCategoryUse* category = registry.findCategory("Effects");
    ASSERT_NE(category, nullptr);
    const std::vector<ExpectedType> types = expected_types();
    ASSERT_EQ(category->getModuleTypeCount(), static_cast<int>(types.size()));
    for (size_t k = 0; k < types.size(); ++k)
    {
        const ExpectedType& e = types[k];
        SCOPED_TRACE(e.name);
        const QELModuleTypeUse* type = category->getModuleType(static_cast<int>(k));
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->getName(), e.name);
        EXPECT_STREQ(type->getDisplayName(), e.display_name);
        EXPECT_STREQ(type->getLittleHelp(), e.display_name);
        EXPECT_EQ(std::string(type->getHelp()).find(e.help_heading), 1u);
        ASSERT_EQ(type->getInletCount(), static_cast<int>(e.inlets.size()));
        for (size_t i = 0; i < e.inlets.size(); ++i)
            EXPECT_STREQ(type->getInletName(static_cast<int>(i)), e.inlets[i]);
        ASSERT_EQ(type->getOutletCount(), static_cast<int>(e.outlets.size()));
        for (size_t i = 0; i < e.outlets.size(); ++i)
            EXPECT_STREQ(type->getOutletName(static_cast<int>(i)), e.outlets[i]);
        ASSERT_EQ(type->getMessageCount(), static_cast<int>(e.messages.size()));
        for (size_t i = 0; i < e.messages.size(); ++i)
        {
            const QELMessage* message = type->getMessage(static_cast<int>(i));
            EXPECT_EQ(message->getId(), e.messages[i].id);
            EXPECT_STREQ(message->getName(), e.messages[i].name);
            EXPECT_STREQ(message->getHelp(), e.messages[i].help);
        }
        // The two leading creation arguments, then the type's own.
        ASSERT_EQ(type->getParameterCount(), 2 + static_cast<int>(e.arguments.size()));
        EXPECT_STREQ(type->getParameter(0)->getName(), "Sampling Rate");
        EXPECT_STREQ(type->getParameter(1)->getName(), "Buffer Size");
        for (size_t i = 0; i < e.arguments.size(); ++i)
        {
            const QELParameter* argument = type->getParameter(static_cast<int>(i) + 2);
            EXPECT_STREQ(argument->getName(), e.arguments[i].name);
            EXPECT_FLOAT_EQ(argument->getFloatDefault(), e.arguments[i].default_value);
            EXPECT_FLOAT_EQ(argument->getFloatMinimum(), e.arguments[i].minimum);
            EXPECT_FLOAT_EQ(argument->getFloatMaximum(), e.arguments[i].maximum);
        }
        EXPECT_EQ(type->getCreator(), e.creator);
        EXPECT_EQ(find_family_creator(time_effects_family, e.name), e.creator);
        // What a script that gives no arguments hands over: the defaults of the type's own fields.
        std::string line = "44100 1024 ";
        for (const ExpectedArgument& argument : e.arguments)
            line += std::to_string(argument.default_value) + " ";
        t_module* made = type->create((line + "m").c_str());
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->type_name, e.name);
        module_free_tree(made);
    }
}

// A name already taken keeps its first entry; the others are still added.
TEST(TimeEffectsRegistration, ATakenNameIsSkipped)
{
    CTypeRepository registry;
    QELModuleTypeFill* own = registry.addCategory("Effects")->addModuleType("zv_sync_chorus");
    ASSERT_NE(own, nullptr);
    register_time_effect_types(&registry);
    EXPECT_EQ(registry.findModuleType("zv_sync_chorus")->getCreator(), nullptr);
}

// The second names the Lua synth adds find their creators in the family; their records carry the type name
// of the first name.
TEST(TimeEffectsRegistration, SecondNamesHaveTheirCreators)
{
    struct Case
    {
        const char* name;
        ModuleCreator creator;
        const char* line;
        const char* type_name;
        int inputs;
    };
    const Case cases[] = {
        {"quillon_tremolo", create_quillon_tremolo, "44100 1024 q", "tremolo", 3},
        {"tremolo_with_wave_mix", create_tremolo_with_wave_mix, "44100 1024 t", "tremolo", 4},
        {"auto_wah_minus_20_db", create_auto_wah_minus_20_db, "44100 1024 a", "auto_wah", 1},
        {"sync_phaser", create_sync_phaser, "44100 1024 p", "phaser", 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(find_family_creator(time_effects_family, c.name), c.creator);
        t_module* made = c.creator(c.line);
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->type_name, c.type_name);
        EXPECT_EQ(made->input_count, c.inputs);
        module_free_tree(made);
    }
}
