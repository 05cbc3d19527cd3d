#include "modules/modal/modal_registration.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "modular/module.h"
#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/catalogue/built_in_types.h"
#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/mallet.h"
#include "modules/modal/modal_family.h"
#include "modules/modal/multi_mode.h"
#include "modules/modal/noise_mallet.h"
#include "scripting/lua_dsp_requests.h"
#include "scripting/lua_synth.h"
#include "scripting/lua_synth_interface.h"

namespace
{
struct Argument
{
    const char* name;
    bool whole;
    float value;
    float minimum;
    float maximum;
};

struct Message
{
    int id;
    const char* name;
    const char* help;
};

struct Entry
{
    const char* name;
    const char* display_name;
    std::vector<const char*> inlets;
    std::vector<const char*> outlets;
    // Without the rate and the block size, which every entry but the banks opens with.
    std::vector<Argument> arguments;
    std::vector<Message> messages;
    bool flag10;
    ModuleCreator creator;
};

const std::vector<const char*> struck = {"Input Damper Signal", "Input Force Signal", "Input Pitch Signal"};
const std::vector<const char*> bowed = {"Input Bow Velocity Signal", "Input Bow Force Signal",
                                        "Input Pitch Signal"};
const std::vector<const char*> output = {"Output Signal"};

std::vector<Argument> line_arguments(float length, const char* modes_name, int modes, float point,
                                     bool inharmonicity, bool string_points)
{
    std::vector<Argument> a = {{"Length (m)", false, length, 0.01f, 1000.0f},
                               {"Frequency (Hz)", false, 261.62f, 1.0f, 10000.0f},
                               {"Decay", false, 10.0f, 0.1f, 1000.0f}};
    if (inharmonicity)
        a.push_back({"Inharmonicity", false, 0.0f, 0.0f, 0.1f});
    a.push_back({modes_name, true, static_cast<float>(modes), 1.0f, 50.0f});
    a.push_back(
        {string_points ? "Excitation Point (m)" : "Excitation Point-x (m)", false, point, 0.0f, 1000.0f});
    a.push_back(
        {string_points ? "Listening Point (m)" : "Listening Point-x (m)", false, point, 0.0f, 1000.0f});
    return a;
}

const std::vector<Argument> surface = {
    {"Length (m)", false, 1.2f, 0.01f, 1000.0f},
    {"Width (m)", false, 1.0f, 0.01f, 1000.0f},
    {"Frequency (Hz)", false, 261.62f, 1.0f, 10000.0f},
    {"Decay", false, 10.0f, 0.1f, 1000.0f},
    {"Number of Modes", true, 25.0f, 1.0f, 50.0f},
    {"Excitation Point-x (m)", false, 0.3f, 0.0f, 1000.0f},
    {"Excitation Point-y (m)", false, 0.25f, 0.0f, 1000.0f},
    {"Listening Point-x (m)", false, 0.3f, 0.0f, 1000.0f},
    {"Listening Point-y (m)", false, 0.25f, 0.0f, 1000.0f},
};

const std::vector<Message> s1 = {{3, "Decay", "Set the decay time"},
                                 {4, "Damp/Freq", "Set the augmentation of the damping versus frequency"},
                                 {1, "Amp", "Set the amplitude"},
                                 {6, "Mod", "Set the pitch modulation"}};
const std::vector<Message> s2 = {{3, "Decay", "Set the damping of the filters"},
                                 {4, "Damp/Freq", "Set the augmentation of the damping versus frequency"},
                                 {1, "Amp", "Set the amplitude"},
                                 {6, "Mod", "Set the pitch modulation"}};
const std::vector<Message> s3 = {{3, "Decay", "Set the damping of the filters"},
                                 {4, "Damp/Freq", "set the augmentation of the damping versus frequency"},
                                 {1, "Amp", "Set the amplitude"},
                                 {6, "Mod", "Set the pitch modulation"}};
const std::vector<Message> bank = {{3, "decay", "set the damping of the filters"},
                                   {4, "damp/freq", "set the augmentation of the damping versus frequency"},
                                   {1, "amp", "set the amplitude"},
                                   {6, "mod", "set the pitch modulation"}};
const std::vector<Message> bowed_bank = {
    {3, "decay", "set the damping of the filters"},
    {4, "damp/freq", "set the augmentation of the damping versus frequency"},
    {1, "amp", "set the amplitude"},
    {7, "force", "set the bow force"},
    {8, "velocity", "set the bow velocity"},
    {6, "mod", "set the pitch modulation"},
    {9, "noise", "set the amount of noise"}};
const std::vector<Message> bowed_set = {
    {3, "Decay", "Set the damping of the filters"},
    {4, "Damp/Freq", "Set the augmentation of the damping versus frequency"},
    {1, "Amp", "Set the amplitude"},
    {7, "Force", "Set the bow force"},
    {8, "Velocity", "Set the bow velocity"},
    {6, "Mod", "Set the pitch modulation"},
    {9, "Noise", "Set the amount of noise"}};

std::vector<Entry> resonator_entries()
{
    const std::vector<Argument> bowed_bar = line_arguments(1.0f, "Number of Modes", 11, 0.2f, false, true);
    return {
        {"multi_mode", "", {}, {}, {}, bank, true, create_multi_mode},
        {"string", "String", struck, output, line_arguments(1.0f, "Number of Modes", 11, 0.2f, true, true),
         s1, false, create_struck_string},
        {"beam", "Beam", struck, output, line_arguments(1.2f, "Number Of Modes", 25, 0.3f, false, false), s1,
         false, create_struck_beam},
        {"marimba", "Marimba", struck, output, line_arguments(1.0f, "Number of Modes", 11, 0.3f, false, true),
         s2, false, create_struck_marimba},
        {"membrane", "Membrane", struck, output, surface, s2, false, create_struck_membrane},
        {"plate", "Plate", struck, output, surface, s3, false, create_struck_plate},
        {"bowed_multi_mode", "Bowed Multi Mode", {}, {}, {}, bowed_bank, true, create_bowed_multi_mode},
        {"bowed_string", "Bowed String", bowed, output,
         line_arguments(1.0f, "Number of Modes", 11, 0.2f, true, true), bowed_set, false,
         create_bowed_string},
        {"bowed_beam", "Bowed Beam", bowed, output, bowed_bar, bowed_set, false, create_bowed_beam},
        {"bowed_marimba", "Bowed Marimba", bowed, output, bowed_bar, bowed_set, false, create_bowed_marimba},
        {"bowed_membrane", "Bowed Membrane", bowed, output, surface, bowed_set, false, create_bowed_membrane},
        {"bowed_plate", "Bowed Plate", bowed, output, surface, bowed_set, false, create_bowed_plate},
    };
}

std::vector<Entry> generator_entries()
{
    const std::vector<Argument> mallet_arguments = {{"Stiffness", false, 500.0f, 1.0f, 20000.0f},
                                                    {"Strength", false, 1.0f, 0.0f, 2.0f}};
    return {
        {"noise_mallet",
         "Noise Mallet",
         {"Trig Signal", "Stiffness Modulation Signal", "Strength Modulation Signal"},
         {"Output signal"},
         mallet_arguments,
         {{1, "Stiffness", "Set the stiffness of the Noise Mallet"},
          {2, "Strength", "Set the strength of the Noise Mallet"},
          {3, "Trig", "Trig the Noise Mallet"},
          {4, "Mod #1", "Set amount of variation of the stiffness"},
          {5, "mod #2", "Set amount of variation of the strength"}},
         false,
         create_noise_mallet},
        {"mallet",
         "Mallet",
         {"Trig Signal", "Stiffness Modulation Signal", "Inverse Stiffness Modulation Signal",
          "Strength Modulation Signal"},
         {"Output Signal"},
         mallet_arguments,
         {{1, "Stiffness", "Set the stiffness of the mallet"},
          {2, "Strength", "Set the strength of the mallet"},
          {3, "Trig", "trig the mallet"},
          {4, "Mod #1", "Set amount of variation of the stiffness"},
          {5, "Mod #2", "Set amount of variation of the inverse stiffness"},
          {6, "Mod #3", "Set amount of variation of the strength"}},
         false,
         create_mallet},
    };
}

void expect_entry(const QELModuleTypeUse* type, const Entry& e)
{
    SCOPED_TRACE(e.name);
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->getName(), e.name);
    EXPECT_STREQ(type->getDisplayName(), e.display_name);
    EXPECT_STREQ(type->getLittleHelp(), e.display_name);
    const std::string help = type->getHelp();
    if (e.display_name[0] == '\0')
        EXPECT_EQ(help, "");
    else if (std::string(e.name) == "bowed_multi_mode")
        EXPECT_EQ(help, "{{\\b Bowed Multi mode}  \\par ### WE NEED A MEANINGFUL MESSAGE HERE ###. \\par} ");
    else
    {
        EXPECT_EQ(help.find(std::string("{{\\b ") + e.display_name + "}  \\par "), 0u) << help;
        EXPECT_EQ(help.substr(help.size() - 6), "\\par} ");
    }
    ASSERT_EQ(type->getInletCount(), static_cast<int>(e.inlets.size()));
    for (size_t i = 0; i < e.inlets.size(); ++i)
        EXPECT_STREQ(type->getInletName(static_cast<int>(i)), e.inlets[i]);
    ASSERT_EQ(type->getOutletCount(), static_cast<int>(e.outlets.size()));
    for (size_t i = 0; i < e.outlets.size(); ++i)
        EXPECT_STREQ(type->getOutletName(static_cast<int>(i)), e.outlets[i]);
    const int leading = e.inlets.empty() ? 0 : 2;
    ASSERT_EQ(type->getParameterCount(), leading + static_cast<int>(e.arguments.size()));
    if (leading != 0)
    {
        EXPECT_STREQ(type->getParameter(0)->getName(), "Sampling Rate");
        EXPECT_STREQ(type->getParameter(1)->getName(), "Buffer Size");
        EXPECT_EQ(type->getParameter(0)->getFlag(), 0);
    }
    for (size_t k = 0; k < e.arguments.size(); ++k)
    {
        const Argument& a = e.arguments[k];
        const QELParameter* p = type->getParameter(leading + static_cast<int>(k));
        EXPECT_STREQ(p->getName(), a.name);
        EXPECT_EQ(p->getFlag(), 1);
        if (a.whole)
        {
            EXPECT_EQ(p->getIntDefault(), static_cast<int>(a.value)) << a.name;
            EXPECT_EQ(p->getIntMinimum(), static_cast<int>(a.minimum));
            EXPECT_EQ(p->getIntMaximum(), static_cast<int>(a.maximum));
        }
        else
        {
            EXPECT_EQ(p->getFloatDefault(), a.value) << a.name;
            EXPECT_EQ(p->getFloatMinimum(), a.minimum);
            EXPECT_EQ(p->getFloatMaximum(), a.maximum);
        }
    }
    ASSERT_EQ(type->getMessageCount(), static_cast<int>(e.messages.size()));
    for (size_t k = 0; k < e.messages.size(); ++k)
    {
        const QELMessage* m = type->getMessage(static_cast<int>(k));
        EXPECT_EQ(m->getId(), e.messages[k].id);
        EXPECT_STREQ(m->getName(), e.messages[k].name);
        EXPECT_STREQ(m->getHelp(), e.messages[k].help);
    }
    EXPECT_EQ(type->getFlag9(), e.flag10);
    EXPECT_EQ(type->getCreator(), e.creator);
}

std::vector<std::string> type_names(const QELCategoryUse* category)
{
    std::vector<std::string> names;
    for (int i = 0; category != nullptr && i < category->getModuleTypeCount(); ++i)
        names.push_back(category->getModuleType(i)->getName());
    return names;
}
} // namespace

TEST(ModalRegistration, ResonatorEntriesHoldTheirTextsPortsArgumentsMessagesAndCreators)
{
    CTypeRepository registry;
    register_modal_resonator_types(&registry);
    const QELCategoryUse* category = registry.findCategory("Resonators");
    ASSERT_NE(category, nullptr);
    const std::vector<Entry> entries = resonator_entries();
    ASSERT_EQ(category->getModuleTypeCount(), static_cast<int>(entries.size()));
    for (size_t k = 0; k < entries.size(); ++k)
        expect_entry(category->getModuleType(static_cast<int>(k)), entries[k]);
}

TEST(ModalRegistration, MalletEntriesHoldTheirTextsPortsArgumentsMessagesAndCreators)
{
    CTypeRepository registry;
    register_mallet_generator_types(&registry);
    const QELCategoryUse* category = registry.findCategory("Generators");
    ASSERT_NE(category, nullptr);
    const std::vector<Entry> entries = generator_entries();
    ASSERT_EQ(category->getModuleTypeCount(), static_cast<int>(entries.size()));
    for (size_t k = 0; k < entries.size(); ++k)
        expect_entry(category->getModuleType(static_cast<int>(k)), entries[k]);
}

TEST(ModalRegistration, AnEarlierTypeOfTheSameNameKeepsItsEntry)
{
    CTypeRepository registry;
    QELModuleTypeFill* earlier = registry.addCategory("Elsewhere")->addModuleType("string");
    ASSERT_NE(earlier, nullptr);
    earlier->setTexts("Other", "Other", "");
    register_modal_resonator_types(&registry);
    EXPECT_STREQ(registry.findModuleType("string")->getDisplayName(), "Other");
    EXPECT_EQ(type_names(registry.findCategory("Resonators")).size(), 11u);
    EXPECT_NE(registry.findModuleType("bowed_string"), nullptr);
}

TEST(ModalRegistration, TheFilledRegistryFilesTheTypesUnderTheirCategories)
{
    install_built_in_types();
    CTypeRepository registry;
    registry.fillAll();
    ASSERT_GE(registry.getCategoryCount(), 3);
    EXPECT_STREQ(registry.getCategory(2)->getName(), "Resonators");
    const std::vector<std::string> resonators = type_names(registry.findCategory("Resonators"));
    std::vector<std::string> expected;
    for (const Entry& e : resonator_entries())
        expected.push_back(e.name);
    std::vector<std::string> found;
    for (const std::string& name : resonators)
        if (std::find(expected.begin(), expected.end(), name) != expected.end())
            found.push_back(name);
    EXPECT_EQ(found, expected);
    const std::vector<std::string> generators = type_names(registry.findCategory("Generators"));
    const auto noise = std::find(generators.begin(), generators.end(), "noise_mallet");
    ASSERT_NE(noise, generators.end());
    EXPECT_EQ(*(noise + 1), "mallet");
    EXPECT_EQ(installed_module_creator("mallet_qn4"), create_mallet_qn4);
}

// Every plain modal type, created by name from a graph script with its default creation arguments; the
// banks, which only come with a model, are not.
TEST(ModalRegistration, AGraphScriptCreatesEveryObjectAndMalletByName)
{
    install_built_in_types();
    const std::vector<std::string> types = {"string",         "beam",         "marimba",    "membrane",
                                            "plate",          "bowed_string", "bowed_beam", "bowed_marimba",
                                            "bowed_membrane", "bowed_plate",  "mallet",     "noise_mallet",
                                            "mallet_qn4"};
    std::string chunk = "return function(g)\n";
    for (size_t i = 0; i < types.size(); ++i)
        chunk += "  g.add('m" + std::to_string(i) + "', '" + types[i] + "')\n";
    chunk += "  g.add('bank', 'multi_mode')\n  g.add('bowed_bank', 'bowed_multi_mode')\nend\n";

    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    LuaSynthInterface dsp;
    ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=graph"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
    dsp.request(dspRequestGraphBuilder, L);
    testing::internal::CaptureStderr();
    const bool initialized = dsp.initialize(44100.0f);
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(initialized);
    for (size_t i = 0; i < types.size(); ++i)
    {
        const t_module* record = dsp.getSynth()->findModuleByInstanceName("m" + std::to_string(i));
        ASSERT_NE(record, nullptr) << types[i];
        const std::string type_name = record->type_name;
        if (i < 5)
            EXPECT_EQ(type_name, "multi_mode");
        else if (i < 10)
            EXPECT_EQ(type_name, "bowed_multi_mode");
        else
            EXPECT_EQ(type_name, i == 11 ? "noise_mallet" : "mallet");
    }
    EXPECT_EQ(dsp.getSynth()->findModuleByInstanceName("bank"), nullptr);
    EXPECT_EQ(dsp.getSynth()->findModuleByInstanceName("bowed_bank"), nullptr);
    EXPECT_NE(errors.find("multi_mode:"), std::string::npos);
    dsp.shutdown();
    lua_close(L);
}

TEST(ModalRegistration, TheFamilyKeepsItsClassRowsAndNamesItsCreators)
{
    EXPECT_STREQ(modal_family.name, "modal");
    EXPECT_EQ(find_family_creator(modal_family, "plate"), create_struck_plate);
    EXPECT_EQ(find_family_creator(modal_family, "bowed_plate"), create_bowed_plate);
    EXPECT_EQ(find_family_creator(modal_family, "mallet_qn4"), create_mallet_qn4);
    const t_class_module_type* row = find_family_class(modal_family, "mallet_noise_source");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->class_name, "MalletNoiseSource");
    EXPECT_NE(row->creator, nullptr);
}
