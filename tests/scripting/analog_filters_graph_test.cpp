// The program's registry describes the "Filters" category entry by entry, with the multimode filter and
// the comb filter of their own families, and the capture modules under "Effects"; graph scripts make every
// one of them by name from the registry's default creation lines.
#include "lua_synth_fixture.h"
#include "modules/catalogue/built_in_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Gives each test a program of its own, made after the built-in types are installed and shut down
// before it is destroyed.
class AnalogFiltersGraph : public LuaSynthTest
{
protected:
    AnalogFiltersGraph()
    {
        // Comes before the interface is made, so that the types are in place for the registry the
        // tests read from it.
        install_built_in_types();
        program = std::make_unique<LuaSynthInterface>();
    }
    // The destructor body runs before the members are destroyed, so shutdown still has a live
    // interface to work on.
    ~AnalogFiltersGraph() override { program->shutdown(); }

    std::unique_ptr<LuaSynthInterface> program;
};

// One float creation argument as the registry should describe it. The tables fill it by position,
// so the order of the fields matters.
struct Argument
{
    const char* name;
    // The default, which is what a module gets when a script names no arguments.
    float value;
    float minimum;
    float maximum;
};

struct Message
{
    // Compared as it stands and not tied to the position in the list: the comb goes from 3 to 5,
    // the multimode filter starts at 2 and the repeater opens with 65535.
    int id;
    const char* name;
    const char* help;
};

// Everything expected of one registry entry. The lists are compared by index, so their order is
// part of the expectation, and their lengths must match exactly.
struct Entry
{
    // The key for the registry lookup, and also the name a script passes to g.add.
    const char* type;
    const char* display;
    const char* title; // the help text opens with "{{\b ", this and "}"
    std::vector<Message> messages;
    // The length serves twice: as the registry's inlet count and, except for the multimode filter,
    // as the number of inputs on the module a script creates.
    std::vector<const char*> inlets;
    std::vector<const char*> outlets;
    std::vector<Argument> arguments; // after "Sampling Rate" and "Buffer Size"
};

// The shared pieces from here down to variable_messages are copied into the tables below. Objects
// at namespace scope in one source file are initialised in order of definition, so they have to
// stay above the tables that use them.
const Argument cutoff = {"Cutoff Frequency (Hz)", 500, 1, 20000};
const Argument centre = {"Center Frequency (Hz)", 500, 1, 20000};
// Differs from band_resonance only in its lower limit, 0.001 against 0.01, and the limits are
// compared exactly, so the two cannot be merged.
const Argument variable_resonance = {"Resonance", 1, 0.001f, 50};
const Argument band_resonance = {"Resonance", 1, 0.01f, 50};
const std::vector<const char*> signal_in = {"Input Signal"};
const std::vector<const char*> signal_out = {"Output Signal"};
const std::vector<const char*> cutoff_inlets = {"Input Signal", "Cutoff Modulation Input #1",
                                                "Cutoff Modulation Input #2"};

// The three filters that use this list agree on everything but the wording of the inverter's help:
// "Invert" for the two second-order ones, "Inverts" for vlowpass4. The text is compared letter for
// letter, hence the parameter.
std::vector<Message> variable_messages(const char* inverter_help)
{
    return {{1, "Cutoff Frequency", "Set the cutoff frequency"},
            {2, "Resonance", "Set the resonance of the filter"},
            {3, "Mod #1", "Set the rate of modulation input #1"},
            {4, "Mod #2", "Set the rate of modulation input #2"},
            {5, "Inverter", inverter_help}};
}

// In the category's order.
const std::vector<Entry> filter_entries = {
    {"vlowpass2",
     "VLowpass 2",
     "VLowpass 2} ",
     variable_messages("Invert the modulation signal"),
     cutoff_inlets,
     signal_out,
     {cutoff, variable_resonance}},
    {"vhighpass2",
     "VHighpass 2",
     "VHighpass 2} ",
     variable_messages("Invert the modulation signal"),
     cutoff_inlets,
     signal_out,
     {cutoff, variable_resonance}},
    {"vlowpass4",
     "VLowpass 4",
     "VLowpass 4} ",
     variable_messages("Inverts the modulation signal"),
     cutoff_inlets,
     {"Output Filtered Signal"},
     {cutoff, variable_resonance}},
    {"zv_multimode_filter",
     "ZV Multimode Filter",
     "ZV Multimode Filter} ",
     {{2, "Cutoff Frequency", "Set the cutoff frequency"},
      {3, "Resonance", "Set the resonance of the filter"}},
     cutoff_inlets,
     {"Output Filtered Signal"},
     {}},
    {"bandpass2",
     "Bandpass 2",
     "Bandpass2}  ",
     {{1, "Center Frequency", "Set the cutoff frequency"}, {2, "Resonance", "Set the bandwidth"}},
     signal_in,
     signal_out,
     {centre, band_resonance}},
    {"lowpass1",
     "Lowpass 1",
     "Lowpass1}  ",
     {{1, "Cutoff Frequency", "Set the cutoff frequency"}},
     signal_in,
     signal_out,
     {cutoff}},
    {"lowpass2",
     "Lowpass 2",
     "Lowpass2}  ",
     {{1, "Cutoff Frequency", "Set the cutoff frequency"}, {2, "Resonance", "Set the Q-factor"}},
     signal_in,
     signal_out,
     {cutoff, {"Resonance", 1, 0.01f, 20}}},
    {"sbandpass2", "SBandpass 2", "Sbandpass2}  ", {}, signal_in, signal_out, {centre, band_resonance}},
    {"highpass1",
     "Highpass 1",
     "Highpass1}  ",
     {{1, "Cutoff Frequency", "Set the cutoff frequency"}},
     signal_in,
     signal_out,
     {cutoff}},
    {"vbandpass2",
     "VBandpass 2",
     "VBandpass2}  ",
     {{1, "Center Frequency", "Set the center frequency"},
      {2, "Resonance", "Set the bandwidth"},
      {3, "Mod #1", "Set the gain for the first frequency modulation"},
      {4, "Mod #2", "Set the gain for the second frequency modulation"},
      {5, "Inverter", "Invert the modulation signal"}},
     {"Input Signal", "Center Frequency Modulation #1", "Center Frequency Modulation #2"},
     signal_out,
     {centre, band_resonance}},
    {"comb",
     "Comb",
     "Comb Filter} ",
     {{1, "Coarse", "Set coarse tuning of the base frequency"},
      {2, "Fine", "Set fine tuning of the base frequency"},
      {3, "Range", "Set the range of the base frequenc"},
      {5, "Mod #1", "Set the modulation amplitude #1"},
      {6, "Mod #2", "Set the modulation amplitude #2"},
      {7, "Feedback", "Change the feedback in the delay line"}},
     {"Input Signal", "Frequency Modulation Input #1", "Frequency Modulation Input #2"},
     signal_out,
     {}},
};

const char* const to_be_completed = "*** TO BE COMPLETED ***";

// Kept apart from the filters because these are filed under another category. Neither entry has
// arguments of its own, so the registry must list exactly the two common ones.
const std::vector<Entry> capture_entries = {
    {"repeater",
     "Repeater",
     "Repeater}  ",
     {{65535, "On/Off", ""},
      {1, "Arm/Trig", ""},
      {2, "Source", ""},
      {3, "Level", ""},
      {4, "Level Inv", ""},
      {5, "Slope", ""},
      {6, "Length", ""},
      {7, "Offset", ""},
      {8, "Repeating", ""}},
     {"Input Signal 1", "Input Signal 2"},
     {"Output Signal 1", "Output Signal 2"},
     {}},
    {"holder",
     "Holder",
     "Holder}  ",
     {{1, "Holder", to_be_completed}},
     {to_be_completed, to_be_completed},
     {to_be_completed},
     {}},
};

// Compares one registry entry with its expected description. A failed ASSERT returns from this
// function only, not from the test that called it. The count checks are ASSERTs because the loops
// after them index the registry by the expected length and would otherwise run past its end.
void expect_entry(const QELModuleTypeUse* type, const Entry& entry)
{
    ASSERT_NE(type, nullptr) << entry.type;
    SCOPED_TRACE(entry.type);
    EXPECT_STREQ(type->getDisplayName(), entry.display);
    EXPECT_STREQ(type->getLittleHelp(), entry.display);
    const std::string help = type->getHelp();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. For lowpass1 the help must open with "{{\b Lowpass1}  \par ", including both spaces
    // after the brace.
    EXPECT_EQ(help.rfind(std::string("{{\\b ") + entry.title + "\\par ", 0), 0u) << help;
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
    // The two common arguments come first: lowpass1 has one of its own and so three in all, with
    // the cutoff at index 2.
    ASSERT_EQ(type->getParameterCount(), static_cast<int>(entry.arguments.size()) + 2);
    EXPECT_STREQ(type->getParameter(0)->getName(), "Sampling Rate");
    EXPECT_EQ(type->getParameter(0)->getIntDefault(), 44100);
    EXPECT_STREQ(type->getParameter(1)->getName(), "Buffer Size");
    EXPECT_EQ(type->getParameter(1)->getIntDefault(), 1024);
    for (size_t i = 0; i < entry.arguments.size(); ++i)
    {
        const QELParameter* parameter = type->getParameter(static_cast<int>(i) + 2);
        const Argument& expected = entry.arguments[i];
        EXPECT_STREQ(parameter->getName(), expected.name);
        // Checked before the float getters are used, so that they are read only from a float
        // argument.
        ASSERT_EQ(parameter->getKind(), creation_argument_float);
        // Exact comparison works because the expected numbers are floats too; a limit held as a
        // rounded double would not have to match.
        EXPECT_EQ(parameter->getFloatDefault(), expected.value);
        EXPECT_EQ(parameter->getFloatMinimum(), expected.minimum);
        EXPECT_EQ(parameter->getFloatMaximum(), expected.maximum);
        EXPECT_EQ(parameter->getFlag(), 1);
    }
    // Shows only that a creator is registered; ScriptsCreateEveryTypeByName makes the modules.
    EXPECT_NE(type->getCreator(), nullptr);
}

// Lists the type names filed in a category. A null category gives an empty list, so a missing one
// shows up as a failed comparison in the test and not as a crash.
std::vector<std::string> names_in(const QELCategoryUse* category)
{
    std::vector<std::string> names;
    for (int i = 0; category != nullptr && i < category->getModuleTypeCount(); ++i)
        names.push_back(category->getModuleType(i)->getName());
    return names;
}
} // namespace

// Which family files which entry decides their order; the catalogue puts them in the category's order.
TEST_F(AnalogFiltersGraph, TheFiltersAreDescribedEntryByEntry)
{
    const CTypeRepository* registry = program->getTypeRepository();
    ASSERT_NE(registry, nullptr);
    std::vector<std::string> filed = names_in(registry->findCategory("Filters"));
    std::vector<std::string> expected;
    for (const Entry& entry : filter_entries)
    {
        expected.push_back(entry.type);
        expect_entry(registry->findModuleType(entry.type), entry);
    }
    // Both lists are sorted because the order is not what is tested here. Comparing them whole
    // still catches a type that is missing, filed twice or not in the table.
    std::sort(filed.begin(), filed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filed, expected);
}

TEST_F(AnalogFiltersGraph, TheCaptureModulesAreDescribedUnderEffects)
{
    const CTypeRepository* registry = program->getTypeRepository();
    ASSERT_NE(registry, nullptr);
    // Only these entries are looked up, so other modules may share the category without failing
    // the test.
    for (const Entry& entry : capture_entries)
    {
        expect_entry(registry->findModuleType(entry.type), entry);
        EXPECT_STREQ(registry->findModuleType(entry.type)->getCategory()->getName(), "Effects");
    }
}

TEST_F(AnalogFiltersGraph, ScriptsCreateEveryTypeByName)
{
    std::vector<Entry> all = filter_entries;
    all.insert(all.end(), capture_entries.begin(), capture_entries.end());
    // One line per type, with the table index in the instance name to keep it unique: m0 is
    // vlowpass2, m10 is comb, and the capture modules follow as m11 and m12. No arguments are
    // given, so the defaults apply.
    std::string body;
    for (size_t k = 0; k < all.size(); ++k)
        body += "g.add('m" + std::to_string(k) + "', '" + all[k].type + "')\n";
    attach(*program, "return function(g)\n" + body + "end\n");
    // The script is attached before this call and the modules are looked up after it. A failure
    // ends the test here, before any lookup.
    ASSERT_TRUE(program->initialize(44100.0f));
    for (size_t k = 0; k < all.size(); ++k)
    {
        SCOPED_TRACE(all[k].type);
        const t_module* record = program->getSynth()->findModuleByInstanceName("m" + std::to_string(k));
        ASSERT_NE(record, nullptr);
        // Ties the instance back to its table row, so that the counts below are compared for the
        // right type.
        EXPECT_STREQ(record->type_name, all[k].type);
        // The multimode filter makes seven inputs and the registry names three.
        const int inputs =
            std::string(all[k].type) == "zv_multimode_filter" ? 7 : static_cast<int>(all[k].inlets.size());
        EXPECT_EQ(record->input_count, inputs);
        // Needs no exception: the multimode filter too has as many outputs as the registry names,
        // one.
        EXPECT_EQ(record->output_count, static_cast<int>(all[k].outlets.size()));
    }
}
