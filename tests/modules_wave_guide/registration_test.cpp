// The family's entries as scripts read them: `tube`, `tube4` and `spring_reverb` under "Resonators",
// `reverb` under "Effects", each creating its module by name from its default creation arguments.
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/organ.h"
#include "modules/wave_guide/registration.h"
#include "modules/wave_guide/reverb.h"
#include "modules/wave_guide/spring_reverb.h"
#include "modules/wave_guide/tube.h"
#include "modules/wave_guide/wave_guide_family.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modular/module.h"
#include "modular/type_registry.h"
#include "params/number_text.h"

namespace
{
struct Argument
{
    std::string name;
    bool integer;
    float value, minimum, maximum;
};

void expect_arguments(const QELModuleTypeUse* type, const std::vector<Argument>& own)
{
    ASSERT_EQ(type->getParameterCount(), static_cast<int>(own.size()) + 2) << type->getName();
    const QELParameter* rate = type->getParameter(0);
    const QELParameter* block = type->getParameter(1);
    EXPECT_STREQ(rate->getName(), "Sampling Rate");
    EXPECT_EQ(rate->getIntDefault(), 44100);
    EXPECT_EQ(rate->getFlag(), 0);
    EXPECT_STREQ(block->getName(), "Buffer Size");
    EXPECT_EQ(block->getIntDefault(), 1024);
    for (size_t k = 0; k < own.size(); ++k)
    {
        const QELParameter* parameter = type->getParameter(static_cast<int>(k) + 2);
        const Argument& expected = own[k];
        EXPECT_EQ(parameter->getName(), expected.name);
        EXPECT_EQ(parameter->getFlag(), 1) << expected.name;
        if (expected.integer)
        {
            EXPECT_EQ(parameter->getIntDefault(), static_cast<int>(expected.value)) << expected.name;
            EXPECT_EQ(parameter->getIntMinimum(), static_cast<int>(expected.minimum)) << expected.name;
            EXPECT_EQ(parameter->getIntMaximum(), static_cast<int>(expected.maximum)) << expected.name;
        }
        else
        {
            EXPECT_EQ(parameter->getFloatDefault(), expected.value) << expected.name;
            EXPECT_EQ(parameter->getFloatMinimum(), expected.minimum) << expected.name;
            EXPECT_EQ(parameter->getFloatMaximum(), expected.maximum) << expected.name;
        }
    }
}

void expect_mono_ports(const QELModuleTypeUse* type)
{
    ASSERT_EQ(type->getInletCount(), 1);
    EXPECT_STREQ(type->getInletName(0), "Input Signal");
    ASSERT_EQ(type->getOutletCount(), 1);
    EXPECT_STREQ(type->getOutletName(0), "Output Signal");
}

void expect_one_message(const QELModuleTypeUse* type, const char* help)
{
    ASSERT_EQ(type->getMessageCount(), 1);
    EXPECT_EQ(type->getMessage(0)->getId(), 1);
    EXPECT_STREQ(type->getMessage(0)->getName(), "decay");
    EXPECT_STREQ(type->getMessage(0)->getHelp(), help);
}

// The line a script gets for a type added without arguments: rate, block, the own defaults, a name.
std::string default_line(const QELModuleTypeUse* type)
{
    std::string line = "44100 1024 ";
    for (int k = 2; k < type->getParameterCount(); ++k)
    {
        const QELParameter* parameter = type->getParameter(k);
        line += parameter->getKind() == creation_argument_int
                    ? std::to_string(parameter->getIntDefault())
                    : NumberText::format(parameter->getFloatDefault());
        line += ' ';
    }
    return line + "made";
}

void expect_created_by_name(const QELModuleTypeUse* type)
{
    t_module* record = type->create(default_line(type).c_str());
    ASSERT_NE(record, nullptr) << type->getName();
    EXPECT_STREQ(record->type_name, type->getName());
    EXPECT_STREQ(record->name, "made");
    module_free_tree(record);
}

bool frames_help(const char* help, const std::string& title)
{
    return std::string(help).rfind("{{\\b " + title + "}  \\par ", 0) == 0;
}
} // namespace

TEST(WaveGuideRegistration, ResonatorsHoldTheTubesAndTheSpringInOrder)
{
    CTypeRepository registry;
    register_wave_guide_resonator_types(&registry);
    const QELCategoryUse* category = registry.findCategory("Resonators");
    ASSERT_NE(category, nullptr);
    ASSERT_EQ(category->getModuleTypeCount(), 3);
    EXPECT_STREQ(category->getModuleType(0)->getName(), "tube");
    EXPECT_STREQ(category->getModuleType(1)->getName(), "tube4");
    EXPECT_STREQ(category->getModuleType(2)->getName(), "spring_reverb");
}

TEST(WaveGuideRegistration, TubeEntries)
{
    CTypeRepository registry;
    register_wave_guide_resonator_types(&registry);
    const QELModuleTypeUse* tube = registry.findModuleType("tube");
    ASSERT_NE(tube, nullptr);
    EXPECT_STREQ(tube->getDisplayName(), "Tube");
    EXPECT_STREQ(tube->getLittleHelp(), "Tube");
    EXPECT_TRUE(frames_help(tube->getHelp(), "Tube"));
    EXPECT_EQ(std::string(tube->getHelp()).substr(std::string(tube->getHelp()).size() - 6), "\\par} ");
    expect_mono_ports(tube);
    expect_one_message(tube, "changes the damping coefficient in tubes");
    expect_arguments(tube, {{"Radius (m)", false, 0.01f, 0.0001f, 1.0f},
                            {"Length (m)", false, 1.0f, 0.01f, 1000.0f},
                            {"Ending Type", true, 1, 0, 1}});
    expect_created_by_name(tube);

    const QELModuleTypeUse* four = registry.findModuleType("tube4");
    ASSERT_NE(four, nullptr);
    EXPECT_STREQ(four->getDisplayName(), "Tube4");
    EXPECT_TRUE(frames_help(four->getHelp(), "Tube4"));
    expect_mono_ports(four);
    expect_one_message(four, "changes the damping coefficient in tubes");
    expect_arguments(four, {{"Radius Tube 1 (m)", false, 0.01f, 0.001f, 1.0f},
                            {"Length Tube 1 (m)", false, 0.5f, 0.1f, 1000.0f},
                            {"Radius Tube 2 (m)", false, 0.01f, 0.001f, 1.0f},
                            {"Length Tube 2 (m)", false, 0.5f, 0.01f, 1000.0f},
                            {"Radius Tube 3 (m)", false, 0.01f, 0.001f, 1.0f},
                            {"Length Tube 3 (m)", false, 0.5f, 0.01f, 1000.0f},
                            {"Radius Tube 4 (m)", false, 0.01f, 0.001f, 1.0f},
                            {"Length Tube 4 (m)", false, 0.5f, 0.01f, 1000.0f},
                            {"Ending Type", true, 1, 0, 1}});
    expect_created_by_name(four);
    EXPECT_EQ(default_line(tube), "44100 1024 0.01 1 1 made");
}

TEST(WaveGuideRegistration, SpringReverbEntry)
{
    CTypeRepository registry;
    register_wave_guide_resonator_types(&registry);
    const QELModuleTypeUse* spring = registry.findModuleType("spring_reverb");
    ASSERT_NE(spring, nullptr);
    EXPECT_STREQ(spring->getDisplayName(), "Spring Reverb");
    EXPECT_STREQ(spring->getLittleHelp(), "Spring Reverb");
    EXPECT_STREQ(
        spring->getHelp(),
        "{{\\b Spring Reverb}  \\par This module simulates propagation of torsional waves in a tube.  ");
    expect_mono_ports(spring);
    expect_one_message(spring, "changes the damping coefficient in tubes");
    expect_arguments(spring, {});
    EXPECT_EQ(default_line(spring), "44100 1024 made");
    expect_created_by_name(spring);
}

TEST(WaveGuideRegistration, TubeReverbUnderEffects)
{
    CTypeRepository registry;
    register_wave_guide_effect_types(&registry);
    const QELModuleTypeUse* reverb = registry.findModuleType("reverb");
    ASSERT_NE(reverb, nullptr);
    EXPECT_STREQ(reverb->getCategory()->getName(), "Effects");
    EXPECT_STREQ(reverb->getDisplayName(), "Tube Reverb");
    EXPECT_STREQ(reverb->getLittleHelp(), "Tube Reverb");
    EXPECT_TRUE(frames_help(reverb->getHelp(), "Tube Reverb"));
    EXPECT_NE(std::string(reverb->getHelp()).find("{\\i length}"), std::string::npos);
    EXPECT_NE(std::string(reverb->getHelp()).find("{\\i radius}"), std::string::npos);
    expect_mono_ports(reverb);
    expect_one_message(reverb, "changes the damping coefficient");
    expect_arguments(reverb, {{"Radius Tube 1 (m)", false, 0.01f, 0.001f, 1.0f},
                              {"Length Tube 1 (m)", false, 3.0f, 0.01f, 1000.0f},
                              {"Radius Tube 2 (m)", false, 0.01f, 0.001f, 1.0f},
                              {"Length Tube 2 (m)", false, 5.0f, 0.01f, 1000.0f},
                              {"Radius Tube 3 (m)", false, 0.01f, 0.001f, 1.0f},
                              {"Length Tube 3 (m)", false, 7.0f, 0.01f, 1000.0f}});
    EXPECT_EQ(default_line(reverb), "44100 1024 0.01 3 0.01 5 0.01 7 made");
    expect_created_by_name(reverb);
}

TEST(WaveGuideRegistration, NamesRegisteredBeforeKeepTheirEntries)
{
    CTypeRepository registry;
    QELModuleTypeFill* earlier = registry.addCategory("Default")->addModuleType("tube");
    earlier->setTexts("Earlier", "Earlier", "");
    registry.addCategory("Effects")->addModuleType("reverb");
    register_wave_guide_resonator_types(&registry);
    register_wave_guide_effect_types(&registry);
    EXPECT_STREQ(registry.findModuleType("tube")->getDisplayName(), "Earlier");
    EXPECT_EQ(registry.findModuleType("tube")->getParameterCount(), 0);
    EXPECT_EQ(registry.findModuleType("reverb")->getMessageCount(), 0);
    const QELCategoryUse* resonators = registry.findCategory("Resonators");
    ASSERT_EQ(resonators->getModuleTypeCount(), 2);
    EXPECT_STREQ(resonators->getModuleType(0)->getName(), "tube4");
    EXPECT_STREQ(resonators->getModuleType(1)->getName(), "spring_reverb");
}

TEST(WaveGuideRegistration, FamilyRecordNamesItsStepsAndCreators)
{
    EXPECT_STREQ(wave_guide_family.name, "wave_guide");
    ASSERT_EQ(wave_guide_family.steps.count, 3u);
    EXPECT_STREQ(wave_guide_family.steps.items[0].category, "Resonators");
    EXPECT_STREQ(wave_guide_family.steps.items[1].category, "Effects");
    EXPECT_STREQ(wave_guide_family.steps.items[2].category, "Generators");
    EXPECT_EQ(find_family_creator(wave_guide_family, "flute_resonator"), create_flute_resonator);
    EXPECT_EQ(find_family_creator(wave_guide_family, "organ"), create_organ);
    EXPECT_EQ(find_family_creator(wave_guide_family, "tube"), create_tube);
    EXPECT_EQ(find_family_creator(wave_guide_family, "tube4"), create_tube4);
    EXPECT_EQ(find_family_creator(wave_guide_family, "spring_reverb"), create_spring_reverb);
    EXPECT_EQ(find_family_creator(wave_guide_family, "reverb"), create_tube_reverb);
}

TEST(WaveGuideRegistration, WindInstrumentsUnderGenerators)
{
    struct Message
    {
        int id;
        const char* name;
        const char* help;
    };
    struct Entry
    {
        const char* type;
        const char* display;
        std::vector<const char*> inlets;
        const char* outlet;
        std::vector<Message> messages;
    };
    const Entry entries[] = {
        {"flute_resonator",
         "Flute",
         {"Gate Signal", "Input Driving Pressure", "Input Pitch Signal"},
         "Output Signal",
         {{1, "Sharpness", "Changes the vortex strength at the labium"},
          {2, "Noise", "Changes the turbulence noise source strength"},
          {4, "Labium", "Changes the horizontal labium position"},
          {7, "Tone", "Changes the tone"}}},
        {"organ",
         "Organ",
         {"gate signal", "input driving pressure", "input pitch signal"},
         "output signal",
         {{2, "Noise", "Changes the turbulence noise source strength"},
          {4, "Labium", "Changes the horizontal labium position"},
          {11, "Tone", "Changes the tone"}}},
    };
    CTypeRepository registry;
    register_wave_guide_generator_types(&registry);
    const QELCategoryUse* category = registry.findCategory("Generators");
    ASSERT_NE(category, nullptr);
    for (const Entry& entry : entries)
    {
        const QELModuleTypeUse* type = registry.findModuleType(entry.type);
        ASSERT_NE(type, nullptr) << entry.type;
        EXPECT_STREQ(type->getCategory()->getName(), "Generators");
        EXPECT_STREQ(type->getDisplayName(), entry.display);
        EXPECT_STREQ(type->getLittleHelp(), entry.display);
        EXPECT_TRUE(frames_help(type->getHelp(), entry.display)) << entry.type;
        ASSERT_EQ(type->getInletCount(), 3);
        for (int k = 0; k < 3; ++k)
            EXPECT_STREQ(type->getInletName(k), entry.inlets[size_t(k)]);
        ASSERT_EQ(type->getOutletCount(), 1);
        EXPECT_STREQ(type->getOutletName(0), entry.outlet);
        ASSERT_EQ(type->getMessageCount(), static_cast<int>(entry.messages.size()));
        for (size_t k = 0; k < entry.messages.size(); ++k)
        {
            EXPECT_EQ(type->getMessage(int(k))->getId(), entry.messages[k].id);
            EXPECT_STREQ(type->getMessage(int(k))->getName(), entry.messages[k].name);
            EXPECT_STREQ(type->getMessage(int(k))->getHelp(), entry.messages[k].help);
        }
        expect_arguments(type, {});
        expect_created_by_name(type);
    }
}
