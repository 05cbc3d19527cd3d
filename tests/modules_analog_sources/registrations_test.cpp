#include "modules/analog_sources/analog_sources_family.h"

#include "decimal_text.h"
#include "modular/module.h"
#include "modular/type_registration.h"
#include "modular/type_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
const t_type_category source_categories[] = {
    {"Default", {}, {}}, {"Generators", {}, {}}, {"Resonators", {}, {}}, {"Filters", {}, {}}, {"Envelopes", {}, {}},
};
const t_module_family* const source_families[] = {&analog_sources_family};

// A registry filled from this family alone, in the program's category order.
class SourceRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved = &installed_type_catalogue();
        install_type_catalogue(catalogue);
        registry.fillAll();
    }
    void TearDown() override { install_type_catalogue(*saved); }

    std::vector<std::string> typesOf(const char* category) const
    {
        std::vector<std::string> names;
        const QELCategoryUse* found = registry.findCategory(category);
        if (found == nullptr)
            return names;
        for (int i = 0; i < found->getModuleTypeCount(); ++i)
            names.push_back(found->getModuleType(i)->getName());
        return names;
    }

    const t_type_catalogue catalogue{source_categories, source_families, {}};
    const t_type_catalogue* saved = nullptr;
    CTypeRepository registry;
};

struct Argument
{
    const char* name;
    int kind;
    float value;
    float minimum;
    float maximum;
    int flag;
};

struct Message
{
    int id;
    const char* name;
    const char* help;
};

// One registry entry as scripts see it.
struct Entry
{
    const char* type;
    const char* display;
    const char* little_help;
    std::vector<Message> messages;
    std::vector<const char*> inlets;
    std::vector<const char*> outlets;
    std::vector<Argument> arguments;
    bool creator;
    // The help text's title, where it is not the display name.
    const char* title = nullptr;
};

const Argument sampling_rate = {"Sampling Rate", creation_argument_int, 44100, 4000, 44100, 0};
const Argument buffer_size = {"Buffer Size", creation_argument_int, 1024, 256, 4096, 0};
const Argument attack = {"Attack (s)", creation_argument_float, 0.1f, 0.01f, 10.0f, 1};
const Argument decay = {"Decay (s)", creation_argument_float, 0.1f, 0.01f, 10.0f, 1};
const Argument sustain = {"Sustain (v)", creation_argument_float, 1.0f, 0.0f, 1.0f, 1};
const Argument release = {"Release (s)", creation_argument_float, 0.1f, 0.01f, 10.0f, 1};

const std::vector<Message> adsr_messages = {
    {1, "Attack", "Set attack parameter"},
    {2, "Decay", "Set decay parameter"},
    {3, "Sustain", "Set sustain parameter"},
    {4, "Release", "Set release parameter"},
    {5, "Linear / Exponential", "Set the curve type"},
};

const std::vector<Entry> envelope_entries = {
    {"adsr",
     "Adsr",
     "Adsr",
     adsr_messages,
     {"Input Trig Signal"},
     {"Ouput Envelope Signal"},
     {sampling_rate, buffer_size, attack, decay, sustain, release},
     true},
    {"vadsr",
     "Vadsr",
     "Vadsr",
     {{1, "Attack", "Set attack parameter"},
      {2, "Decay", "Set decay parameter"},
      {3, "Sustain", "Set sustain parameter"},
      {4, "Release", "Set release parameter"},
      {6, "Attack Modulation", "Set the attack modulation gain"},
      {7, "Decay  Modulation", "Set the decay modulation gain"},
      {8, "Sustain Modulation", "Set the sustain modulation gain"},
      {9, "Release Modulation", "Set the release modulation gain"},
      {5, "Lin/Exp", "Switch between linear and exponential curve"}},
     {"Input Trig Signal", "Input Attack Modulation Signal", "Input Decay Modulation Signal",
      "Input Sustain Modulation Signal", "Input Release Modulation Signal"},
     {"Ouput Envelope Signal"},
     {sampling_rate, buffer_size, attack, decay, sustain, release},
     true},
    {"adar",
     "Adar",
     "Adar",
     {{1, "Attack", "Set attack parameter"},
      {4, "Release", "Set release parameter"},
      {20, "Mode", "Switch the mode of operation between AD and AR"},
      {5, "Linear / Exponential", "Set the curve type"}},
     {"Input Trig Signal"},
     {"Ouput Envelope Signal"},
     {sampling_rate, buffer_size, attack, release},
     true},
    {"vadar",
     "Vadar",
     "Vadar",
     {{1, "Attack", "Set attack parameter"},
      {4, "Release", "Set release parameter"},
      {20, "Mode", "Switch the mode of operation between AD and AR"},
      {6, "Attack Modulation", "Set the attack modulation gain"},
      {9, "Release Modulation", "Set the release modulation gain"},
      {5, "Lin/Exp", "Switch between linear and exponential curve"}},
     {"Input Trig Signal", "Input Attack Modulation Signal", "Input Relase Modulation Signal"},
     {"Ouput Envelope Signal"},
     {sampling_rate, buffer_size, attack, release},
     true},
    {"pr",
     "Pr",
     "Polar to rectangular",
     {},
     {"Input Signal"},
     {"Cos of Input Signal", "Sin of Input Signal"},
     {sampling_rate, buffer_size},
     false},
    {"portamento",
     "Portamento",
     "Portamento",
     {{1, "On/Off", "Switch the portamento on/off"}, {2, "Glide", "Set the portamento integration time"}},
     {"Trig Signal", "Input Signal", "Legato Gate Signal"},
     {"Output Signal"},
     {sampling_rate, buffer_size, {"Glide Time (s)", creation_argument_float, 0.1f, 0.01f, 10.0f, 1}},
     true},
    {"vca",
     "Vca",
     "Vca",
     {},
     {"Input Signal #1", "Input Signal #2"},
     {"Output Signal"},
     {sampling_rate, buffer_size},
     true},
};

const std::vector<Entry> generator_entries = {
    {"constant",
     "Constant",
     "Constant",
     {},
     {},
     {"Output Signal"},
     {{"Number of Const", creation_argument_int, 1, 1, 10, 0},
      buffer_size,
      {"Ouput Value", creation_argument_float, 1.0f, -100000.0f, 100000.0f, 1}},
     true},
    {"lfo",
     "Lfo",
     "Lfo",
     {{1, "Frequency", "Set the Lfo frequency"}, {2, "Wave Type", "Select the waveform"}},
     {},
     {"Output Signal"},
     {sampling_rate, buffer_size},
     true},
    {"vco",
     "Vco",
     "Vco",
     {{1, "Coarse", "Set the coarse frequency offset"},
      {2, "Fine", "Set the fine frequency offset"},
      {3, "Range", "Set the frequency range"},
      {4, "Wave Type", "Set the vco waveform"},
      {5, "Mod #1", "Set the amount of modulation #1"},
      {6, "Mod #2", "Set the amount of modulation #2"},
      {7, "Pulse Width", "Set the pulse width"},
      {8, "Pulse Width Modulation", "Set the pulse width modulation"}},
     {"Frequency Modulation Input #1", "Frequency Modulation Input #2", "Pulse Width Modulation Input"},
     {"Output Signal"},
     {sampling_rate, buffer_size},
     true},
    {"vcs",
     "Vcs",
     "Vcs",
     {{1, "Coarse", "Set the coarse frequency "},
      {2, "Fine", "Set the fine frequency "},
      {3, "Range", "Set the harmonic range"},
      {5, "Mod", "Set the amount of frequency modulation"},
      {6, "FM Mod", "Set the amount of FM modulation"}},
     {"Frequency Modulation Input", "FM Input"},
     {"Output Signal"},
     {sampling_rate, buffer_size},
     true},
    {"noise", "Noise", "Noise", {}, {}, {"Output Signal"}, {sampling_rate, buffer_size}, true},
};

const Entry comb_entry = {"comb",
                          "Comb",
                          "Comb",
                          {{1, "Coarse", "Set coarse tuning of the base frequency"},
                           {2, "Fine", "Set fine tuning of the base frequency"},
                           {3, "Range", "Set the range of the base frequenc"},
                           {5, "Mod #1", "Set the modulation amplitude #1"},
                           {6, "Mod #2", "Set the modulation amplitude #2"},
                           {7, "Feedback", "Change the feedback in the delay line"}},
                          {"Input Signal", "Frequency Modulation Input #1", "Frequency Modulation Input #2"},
                          {"Output Signal"},
                          {sampling_rate, buffer_size},
                          true,
                          "Comb Filter"};

void expect_entry(const QELModuleTypeUse* type, const Entry& entry)
{
    ASSERT_NE(type, nullptr) << entry.type;
    SCOPED_TRACE(entry.type);
    EXPECT_STREQ(type->getDisplayName(), entry.display);
    EXPECT_STREQ(type->getLittleHelp(), entry.little_help);
    const std::string help = type->getHelp();
    const char* title = entry.title != nullptr ? entry.title : entry.display;
    EXPECT_EQ(help.rfind(std::string("{{\\b ") + title + "}", 0), 0u) << help;
    ASSERT_EQ(type->getMessageCount(), static_cast<int>(entry.messages.size()));
    for (size_t i = 0; i < entry.messages.size(); ++i)
    {
        const QELMessage* message = type->getMessage(static_cast<int>(i));
        EXPECT_EQ(message->getId(), entry.messages[i].id);
        EXPECT_STREQ(message->getName(), entry.messages[i].name);
        EXPECT_STREQ(message->getHelp(), entry.messages[i].help);
    }
    ASSERT_EQ(type->getInletCount(), static_cast<int>(entry.inlets.size()));
    for (size_t i = 0; i < entry.inlets.size(); ++i)
        EXPECT_STREQ(type->getInletName(static_cast<int>(i)), entry.inlets[i]);
    ASSERT_EQ(type->getOutletCount(), static_cast<int>(entry.outlets.size()));
    for (size_t i = 0; i < entry.outlets.size(); ++i)
        EXPECT_STREQ(type->getOutletName(static_cast<int>(i)), entry.outlets[i]);
    ASSERT_EQ(type->getParameterCount(), static_cast<int>(entry.arguments.size()));
    for (size_t i = 0; i < entry.arguments.size(); ++i)
    {
        const QELParameter* parameter = type->getParameter(static_cast<int>(i));
        const Argument& expected = entry.arguments[i];
        EXPECT_STREQ(parameter->getName(), expected.name);
        ASSERT_EQ(parameter->getKind(), expected.kind) << expected.name;
        if (expected.kind == creation_argument_int)
        {
            EXPECT_EQ(parameter->getIntDefault(), static_cast<int>(expected.value));
            EXPECT_EQ(parameter->getIntMinimum(), static_cast<int>(expected.minimum));
            EXPECT_EQ(parameter->getIntMaximum(), static_cast<int>(expected.maximum));
        }
        else
        {
            EXPECT_EQ(parameter->getFloatDefault(), expected.value);
            EXPECT_EQ(parameter->getFloatMinimum(), expected.minimum);
            EXPECT_EQ(parameter->getFloatMaximum(), expected.maximum);
        }
        EXPECT_EQ(parameter->getFlag(), expected.flag);
    }
    EXPECT_EQ(type->getCreator() != nullptr, entry.creator);
}

// The creation line a script's graph builds from the registered defaults.
std::string default_line(const QELModuleTypeUse* type)
{
    std::string line = "44100 1024 ";
    for (int i = 2; i < type->getParameterCount(); ++i)
    {
        const QELParameter* parameter = type->getParameter(i);
        line += parameter->getKind() == creation_argument_int ? std::to_string(parameter->getIntDefault())
                                                              : decimal_text(parameter->getFloatDefault());
        line += ' ';
    }
    return line + "made";
}

TEST_F(SourceRegistry, EnvelopesAreRegisteredEntryByEntryInOrder)
{
    std::vector<std::string> names;
    for (const Entry& entry : envelope_entries)
    {
        names.push_back(entry.type);
        expect_entry(registry.findModuleType(entry.type), entry);
    }
    EXPECT_EQ(typesOf("Envelopes"), names);
}

TEST_F(SourceRegistry, GeneratorsAndTheCombAreRegisteredEntryByEntry)
{
    std::vector<std::string> names;
    for (const Entry& entry : generator_entries)
    {
        names.push_back(entry.type);
        expect_entry(registry.findModuleType(entry.type), entry);
    }
    EXPECT_EQ(typesOf("Generators"), names);
    expect_entry(registry.findModuleType("comb"), comb_entry);
    EXPECT_EQ(typesOf("Filters"), std::vector<std::string>{"comb"});
}

TEST_F(SourceRegistry, EveryCreatorMakesItsTypeFromTheDefaultLine)
{
    std::vector<Entry> all = envelope_entries;
    all.insert(all.end(), generator_entries.begin(), generator_entries.end());
    all.push_back(comb_entry);
    for (const Entry& entry : all)
    {
        const QELModuleTypeUse* type = registry.findModuleType(entry.type);
        ASSERT_NE(type, nullptr);
        t_module* made = type->create(default_line(type).c_str());
        if (!entry.creator)
        {
            EXPECT_EQ(made, nullptr) << entry.type;
            continue;
        }
        ASSERT_NE(made, nullptr) << entry.type << ": " << default_line(type);
        EXPECT_STREQ(made->type_name, entry.type);
        EXPECT_STREQ(made->name, "made");
        EXPECT_EQ(made->input_count, static_cast<int>(entry.inlets.size())) << entry.type;
        EXPECT_EQ(made->output_count, static_cast<int>(entry.outlets.size())) << entry.type;
        module_free_tree(made);
    }
}

TEST_F(SourceRegistry, ASecondFillAddsNothing)
{
    const QELModuleTypeUse* before = registry.findModuleType("adsr");
    for (const t_type_step& step : analog_sources_family.steps)
        step.registration(&registry);
    EXPECT_EQ(registry.findModuleType("adsr"), before);
    EXPECT_EQ(typesOf("Envelopes").size(), envelope_entries.size());
}
} // namespace
