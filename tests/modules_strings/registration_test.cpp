#include "modules/strings/registration.h"

#include "modular/module.h"
#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/strings/electric_guitar_string.h"
#include "modules/strings/guitar_string.h"
#include "modules/strings/strings_family.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct ExpectedType
{
    const char* name;
    const char* display_name;
    const char* help_heading;
    const char* body;
    std::vector<const char*> outlets;
    ModuleCreator creator;
    int inputs;
};

const std::vector<const char*> string_inlets = {
    "Input Palm Mute Signal",      "Input Left Hand Mute Signal", "Input Right Hand Trig Signal",
    "Input Left Hand Trig Signal", "Input Fret Pitch Signal",     "Input Pitch Modultation Signal",
    "Input Velocity Signal"};
} // namespace

TEST(StringsRegistration, GuitarStringsAreEffectsWithTheirTextsPortsAndSemitoneArgument)
{
    const ExpectedType types[] = {
        {"guitar_string",
         "Guitar String",
         "{\\b Guitar String}",
         "C'est une corde de guitare",
         {"Output Signal", "Output Compensation Signal"},
         create_guitar_string,
         7},
        {"electric_guitar_string",
         "Electric Guitar String",
         "{\\b Electric Guitar String}",
         "C'est une corde de guitare electric",
         {"Output +", "Output -"},
         create_electric_guitar_string,
         8},
    };
    CTypeRepository registry;
    register_string_effect_types(&registry);
    const QELCategoryUse* category = registry.findCategory("Effects");
    ASSERT_NE(category, nullptr);
    // The guitar strings come first; the family's later effects follow them.
    ASSERT_GE(category->getModuleTypeCount(), 2);
    for (int k = 0; k < 2; ++k)
    {
        const ExpectedType& e = types[k];
        SCOPED_TRACE(e.name);
        const QELModuleTypeUse* type = category->getModuleType(k);
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->getName(), e.name);
        EXPECT_STREQ(type->getDisplayName(), e.display_name);
        EXPECT_STREQ(type->getLittleHelp(), e.display_name);
        const std::string help = type->getHelp();
        EXPECT_EQ(help.find(e.help_heading), 1u);
        EXPECT_NE(help.find(e.body), std::string::npos);
        ASSERT_EQ(type->getInletCount(), 7);
        for (int i = 0; i < 7; ++i)
            EXPECT_STREQ(type->getInletName(i), string_inlets[static_cast<size_t>(i)]);
        ASSERT_EQ(type->getOutletCount(), 2);
        for (int i = 0; i < 2; ++i)
            EXPECT_STREQ(type->getOutletName(i), e.outlets[static_cast<size_t>(i)]);
        EXPECT_EQ(type->getMessageCount(), 0);
        ASSERT_EQ(type->getParameterCount(), 3);
        EXPECT_STREQ(type->getParameter(0)->getName(), "Sampling Rate");
        EXPECT_STREQ(type->getParameter(1)->getName(), "Buffer Size");
        const QELParameter* semitones = type->getParameter(2);
        EXPECT_STREQ(semitones->getName(), "Semiton offset/C3");
        EXPECT_EQ(semitones->getKind(), 0);
        EXPECT_EQ(semitones->getIntDefault(), 0);
        EXPECT_EQ(semitones->getIntMinimum(), -20);
        EXPECT_EQ(semitones->getIntMaximum(), 4);
        EXPECT_EQ(type->getCreator(), e.creator);
        EXPECT_EQ(find_family_creator(strings_family, e.name), e.creator);
        // The default creation line a script gets: rate, block size, the semitone offset 0 and the name.
        t_module* made = type->create("44100 1024 0 s");
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->type_name, e.name);
        EXPECT_EQ(made->input_count, e.inputs);
        module_free_tree(made);
    }
}

TEST(StringsRegistration, ATakenNameKeepsItsFirstEntry)
{
    CTypeRepository registry;
    ASSERT_NE(registry.addCategory("Effects")->addModuleType("guitar_string"), nullptr);
    register_string_effect_types(&registry);
    EXPECT_EQ(registry.findModuleType("guitar_string")->getCreator(), nullptr);
    EXPECT_EQ(registry.findModuleType("electric_guitar_string")->getCreator(), create_electric_guitar_string);
}

// The small voice classes live with the string machine family now.
TEST(StringsRegistration, FamilyNoLongerHoldsTheVoiceClassRows)
{
    for (const char* name :
         {"dalvo_side_chain_mixer", "dalvo_slow_rms", "dalvo_string_mixer", "dalvo_tone_modulation_amount"})
        EXPECT_EQ(find_family_class(strings_family, name), nullptr) << name;
}
