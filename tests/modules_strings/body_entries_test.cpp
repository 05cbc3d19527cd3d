#include "modular/module.h"
#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/strings/guitar_pickup.h"
#include "modules/strings/guitar_soundboard.h"
#include "modules/strings/registration.h"
#include "modules/strings/soundboard.h"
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

struct ExpectedEntry
{
    const char* name;
    const char* display_name;
    const char* body;
    std::vector<std::string> inlets;
    std::vector<std::string> outlets;
    std::vector<ExpectedMessage> messages;
    bool semitone_argument;
    ModuleCreator creator;
    const char* line;
};
} // namespace

TEST(BodyEntries, PickupAndBodiesAreEffectsWithTheirTextsPortsMessagesAndCreators)
{
    const ExpectedEntry entries[] = {
        {"guitar_pickup",
         "Guitar Pickup",
         "This is a Guitar Pickup resonant lowpass.",
         {"Input Signal +", "Input Signal -"},
         {"Output Signal"},
         {{65535, "On/Off", "Set module on/off"},
          {4, "Cutoff frequency", "Set Cutoff Frequency"},
          {10, "Q factor", "Set the Q factor"}},
         true,
         create_guitar_pickup,
         "44100 1024 0 p"},
        {"soundboard",
         "Soundboard",
         "Toute douce.",
         {"Input Signal"},
         {"Output Left Signal", "Output Right Signal"},
         {{1, "Room size", "Set the room size"},
          {2, "Decay", "Set the decay time"},
          {3, "Low Freq Damp", "Set the decay time at low frequencies"},
          {4, "High freq Damp", "Set the high frequency decay time"},
          {5, "Diffusion", "Set the diffusion"},
          {6, "Mix", "Set the ratio of Dry and Wet signal"}},
         false,
         create_soundboard,
         "44100 1024 s"},
        {"guitar_soundboard",
         "Guitar Soundboard",
         "C'est le Guitar Soundboard pour Dalvo",
         {"Input Signal", "Input Compensation Signal #1", "Input Compensation Signal #2",
          "Input Compensation Signal #3", "Input Compensation Signal #4", "Input Compensation Signal #5",
          "Input Compensation Signal #6"},
         {"Output Signal"},
         {{1, "Soundboard size", "Set guitar soundboard size"},
          {4, "Plate Decay", "Set the plate decay time"}},
         false,
         create_guitar_soundboard,
         "44100 1024 g"},
    };
    CTypeRepository registry;
    register_string_effect_types(&registry);
    for (const ExpectedEntry& e : entries)
    {
        SCOPED_TRACE(e.name);
        const QELModuleTypeUse* type = registry.findModuleType(e.name);
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->getCategory()->getName(), "Effects");
        EXPECT_STREQ(type->getDisplayName(), e.display_name);
        EXPECT_STREQ(type->getLittleHelp(), e.display_name);
        const std::string help = type->getHelp();
        EXPECT_EQ(help.find(std::string("{{\\b ") + e.display_name + "}"), 0u);
        EXPECT_NE(help.find(e.body), std::string::npos);
        ASSERT_EQ(type->getInletCount(), static_cast<int>(e.inlets.size()));
        for (size_t i = 0; i < e.inlets.size(); ++i)
            EXPECT_EQ(type->getInletName(static_cast<int>(i)), e.inlets[i]);
        ASSERT_EQ(type->getOutletCount(), static_cast<int>(e.outlets.size()));
        for (size_t i = 0; i < e.outlets.size(); ++i)
            EXPECT_EQ(type->getOutletName(static_cast<int>(i)), e.outlets[i]);
        ASSERT_EQ(type->getMessageCount(), static_cast<int>(e.messages.size()));
        for (size_t k = 0; k < e.messages.size(); ++k)
        {
            const QELMessage* m = type->getMessage(static_cast<int>(k));
            EXPECT_EQ(m->getId(), e.messages[k].id);
            EXPECT_STREQ(m->getName(), e.messages[k].name);
            EXPECT_STREQ(m->getHelp(), e.messages[k].help);
        }
        ASSERT_EQ(type->getParameterCount(), e.semitone_argument ? 3 : 2);
        EXPECT_STREQ(type->getParameter(0)->getName(), "Sampling Rate");
        EXPECT_STREQ(type->getParameter(1)->getName(), "Buffer Size");
        if (e.semitone_argument)
        {
            const QELParameter* semitones = type->getParameter(2);
            EXPECT_STREQ(semitones->getName(), "Semiton offset/C3");
            EXPECT_EQ(semitones->getKind(), 0);
            EXPECT_EQ(semitones->getIntDefault(), 0);
            EXPECT_EQ(semitones->getIntMinimum(), -20);
            EXPECT_EQ(semitones->getIntMaximum(), 4);
        }
        EXPECT_EQ(type->getCreator(), e.creator);
        EXPECT_EQ(find_family_creator(strings_family, e.name), e.creator);
        // The line a script gets when it gives no creation arguments.
        t_module* made = type->create(e.line);
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->type_name, e.name);
        EXPECT_EQ(made->input_count, static_cast<int>(e.inlets.size()));
        EXPECT_EQ(made->output_count, static_cast<int>(e.outlets.size()));
        module_free_tree(made);
    }
}

TEST(BodyEntries, TakenNamesKeepTheirFirstEntries)
{
    CTypeRepository registry;
    ASSERT_NE(registry.addCategory("Effects")->addModuleType("soundboard"), nullptr);
    register_string_effect_types(&registry);
    EXPECT_EQ(registry.findModuleType("soundboard")->getCreator(), nullptr);
    EXPECT_EQ(registry.findModuleType("soundboard")->getMessageCount(), 0);
    EXPECT_EQ(registry.findModuleType("guitar_soundboard")->getCreator(), create_guitar_soundboard);
    EXPECT_EQ(registry.findModuleType("guitar_pickup")->getCreator(), create_guitar_pickup);
}

TEST(BodyEntries, CreatorsRefuseBrokenLines)
{
    for (ModuleCreator creator : {create_guitar_pickup, create_soundboard, create_guitar_soundboard})
        for (const char* line : {"", "x 1024 a", "-44100 1024 a"})
            EXPECT_EQ(creator(line), nullptr) << line;
    EXPECT_EQ(create_guitar_pickup("44100 1024 half p"), nullptr);
}
