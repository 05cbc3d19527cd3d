#include "modules/time_effects/registration.h"

#include "modular/module.h"
#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/time_effects/ping_pong_delay.h"
#include "modules/time_effects/reverberator.h"
#include "modules/time_effects/sync_chorus.h"
#include "modules/time_effects/time_effects_family.h"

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
};

std::vector<ExpectedType> expected_types()
{
    return {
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
        // Only the two leading creation arguments: the default line is rate, block size and name.
        ASSERT_EQ(type->getParameterCount(), 2);
        EXPECT_STREQ(type->getParameter(0)->getName(), "Sampling Rate");
        EXPECT_STREQ(type->getParameter(1)->getName(), "Buffer Size");
        EXPECT_EQ(type->getCreator(), e.creator);
        EXPECT_EQ(find_family_creator(time_effects_family, e.name), e.creator);
        t_module* made = type->create("44100 1024 m");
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
