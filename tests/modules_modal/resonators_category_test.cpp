// The "Resonators" category of a filled registry, entry by entry, against the published table: texts, ports,
// creation arguments, messages and the tenth type flag. Types of families not yet installed are skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modular/type_registry.h"
#include "modules/catalogue/built_in_types.h"

namespace
{
// One expected creation argument. `whole` picks the getters expect_row asks: true compares the int
// default, minimum and maximum, false the float ones. Whole values are kept as float and cast
// back, which loses nothing at sizes such as 44100.
struct Arg
{
    const char* name;
    bool whole;
    float value;
    float minimum;
    float maximum;
};

// One expected message. Its place in the list is the index given to getMessage(), while `id` is a
// separate number that need not rise: S1 runs 3, 4, 1, 6.
struct Msg
{
    int id;
    const char* name;
    const char* help;
};

// One expected registry entry. Lists are compared by position and exact text, so an empty list
// demands that the type has none. With `common` set, two shared arguments come ahead of `args`:
// tube, with three of its own, must report five parameters.
struct Row
{
    const char* type;
    const char* display;
    std::vector<const char*> inlets;
    std::vector<const char*> outlets;
    bool common; // opens with "Sampling Rate" and "Buffer Size"
    std::vector<Arg> args;
    std::vector<Msg> messages;
    // Compared with getFlag9(); the table sets it for multi_mode, fork and bowed_multi_mode.
    bool flag10;
    const char* exactHelp; // null: only the frame is checked
};

using Strings = std::vector<const char*>;
// Shared by string, beam, marimba, membrane and plate. B also has three inlets with pitch last, so
// only the first two texts tell the lists apart.
const Strings S = {"Input Damper Signal", "Input Force Signal", "Input Pitch Signal"};
const Strings B = {"Input Bow Velocity Signal", "Input Bow Force Signal", "Input Pitch Signal"};
const Strings R1 = {"Input Damper Signal",
                    "Input Force Signal",
                    "Input Pitch Modulation Signal",
                    "Input Exci_x Modulation Signal",
                    "Input Exci_y Modulation Signal",
                    "Input Gate Signal"};
// Agrees with R1 on the first four inlets and parts from it at index 4, Inharmonicity here and
// Exci_y there. Inlets are looked up by index, so moving an entry fails the row even if the set of
// names is unchanged.
const Strings R2 = {"Input Damper Signal",
                    "Input Force Signal",
                    "Input Pitch Modulation Signal",
                    "Input Exci_x Modulation Signal",
                    "Input Inharmonicity Modulation Signal",
                    "Input Gate Signal",
                    "Input Radius Modulation Signal",
                    "Input Opening Modulation Signal",
                    "Input Decay Modulation Signal",
                    "Input Damp_Freq Modulation Signal"};
const Strings R3 = {"Input Damper Signal",
                    "Input Force Signal",
                    "Input Pitch A Signal",
                    "Input Pitch A Modulation Signal",
                    "Input Velocity A Signal",
                    "Input Pitch B Signal",
                    "Input Pitch B Modulation Signal",
                    "Input Velocity B Signal",
                    "Input Decay Modulation Signal",
                    "Input Damp_Freq Modulation Signal"};
const Strings out1 = {"Output Signal"};
const Strings stereo = {"Output Left Signal", "Output Right Signal"};

const std::vector<Msg> T = {{1, "decay", "changes the damping coefficient in tubes"}};
const std::vector<Msg> L = {{3, "decay", "set the damping of the filters"},
                            {4, "damp/freq", "set the augmentation of the damping versus frequency"},
                            {1, "amp", "set the amplitude"},
                            {6, "mod", "set the pitch modulation"}};
// S1, S2 and S3 share ids, order and names and differ only in help text: S1 speaks of the decay
// time, S2 and S3 of the damping of the filters, and S3 starts the Damp/Freq help with a small
// letter. The comparison is case-sensitive, so folding them into one list would fail the rows that
// use the others.
const std::vector<Msg> S1 = {{3, "Decay", "Set the decay time"},
                             {4, "Damp/Freq", "Set the augmentation of the damping versus frequency"},
                             {1, "Amp", "Set the amplitude"},
                             {6, "Mod", "Set the pitch modulation"}};
const std::vector<Msg> S2 = {{3, "Decay", "Set the damping of the filters"},
                             {4, "Damp/Freq", "Set the augmentation of the damping versus frequency"},
                             {1, "Amp", "Set the amplitude"},
                             {6, "Mod", "Set the pitch modulation"}};
const std::vector<Msg> S3 = {{3, "Decay", "Set the damping of the filters"},
                             {4, "Damp/Freq", "set the augmentation of the damping versus frequency"},
                             {1, "Amp", "Set the amplitude"},
                             {6, "Mod", "Set the pitch modulation"}};
const std::vector<Msg> BL = {{3, "decay", "set the damping of the filters"},
                             {4, "damp/freq", "set the augmentation of the damping versus frequency"},
                             {1, "amp", "set the amplitude"},
                             {7, "force", "set the bow force"},
                             {8, "velocity", "set the bow velocity"},
                             {6, "mod", "set the pitch modulation"},
                             {9, "noise", "set the amount of noise"}};
// Same ids in the same order as BL, but with capitals in the names and help. BL serves
// bowed_multi_mode alone; the bowed string, beam, marimba, membrane and plate use this list.
const std::vector<Msg> BM = {{3, "Decay", "Set the damping of the filters"},
                             {4, "Damp/Freq", "Set the augmentation of the damping versus frequency"},
                             {1, "Amp", "Set the amplitude"},
                             {7, "Force", "Set the bow force"},
                             {8, "Velocity", "Set the bow velocity"},
                             {6, "Mod", "Set the pitch modulation"},
                             {9, "Noise", "Set the amount of noise"}};

const std::vector<Arg> tube = {{"Radius (m)", false, 0.01f, 0.0001f, 1.0f},
                               {"Length (m)", false, 1.0f, 0.01f, 1000.0f},
                               {"Ending Type", true, 1, 0, 1}};
// Not four copies of the tube ranges: the radius minimum is 0.001 here against 0.0001 there, and
// the first length starts at 0.1 while the other three start at 0.01.
const std::vector<Arg> tube4 = {{"Radius Tube 1 (m)", false, 0.01f, 0.001f, 1.0f},
                                {"Length Tube 1 (m)", false, 0.5f, 0.1f, 1000.0f},
                                {"Radius Tube 2 (m)", false, 0.01f, 0.001f, 1.0f},
                                {"Length Tube 2 (m)", false, 0.5f, 0.01f, 1000.0f},
                                {"Radius Tube 3 (m)", false, 0.01f, 0.001f, 1.0f},
                                {"Length Tube 3 (m)", false, 0.5f, 0.01f, 1000.0f},
                                {"Radius Tube 4 (m)", false, 0.01f, 0.001f, 1.0f},
                                {"Length Tube 4 (m)", false, 0.5f, 0.01f, 1000.0f},
                                {"Ending Type", true, 1, 0, 1}};
// Equal to bar_args(0.2f) but for Inharmonicity, which sits between Decay and Number of Modes and
// shifts the later arguments by one.
const std::vector<Arg> string_args = {{"Length (m)", false, 1.0f, 0.01f, 1000.0f},
                                      {"Frequency (Hz)", false, 261.62f, 1.0f, 10000.0f},
                                      {"Decay", false, 10.0f, 0.1f, 1000.0f},
                                      {"Inharmonicity", false, 0.0f, 0.0f, 0.1f},
                                      {"Number of Modes", true, 11, 1, 50},
                                      {"Excitation Point (m)", false, 0.2f, 0.0f, 1000.0f},
                                      {"Listening Point (m)", false, 0.2f, 0.0f, 1000.0f}};
// Used by beam alone; bowed_beam takes bar_args(0.2f). The spelling "Number Of Modes", the "-x" in
// the point names and the defaults of 1.2 m and 25 modes all differ from bar_args, so the two
// cannot be merged.
const std::vector<Arg> beam_args = {{"Length (m)", false, 1.2f, 0.01f, 1000.0f},
                                    {"Frequency (Hz)", false, 261.62f, 1.0f, 10000.0f},
                                    {"Decay", false, 10.0f, 0.1f, 1000.0f},
                                    {"Number Of Modes", true, 25, 1, 50},
                                    {"Excitation Point-x (m)", false, 0.3f, 0.0f, 1000.0f},
                                    {"Listening Point-x (m)", false, 0.3f, 0.0f, 1000.0f}};
std::vector<Arg> bar_args(float point)
{
    return {{"Length (m)", false, 1.0f, 0.01f, 1000.0f},
            {"Frequency (Hz)", false, 261.62f, 1.0f, 10000.0f},
            {"Decay", false, 10.0f, 0.1f, 1000.0f},
            {"Number of Modes", true, 11, 1, 50},
            {"Excitation Point (m)", false, point, 0.0f, 1000.0f},
            {"Listening Point (m)", false, point, 0.0f, 1000.0f}};
}
const std::vector<Arg> surface = {{"Length (m)", false, 1.2f, 0.01f, 1000.0f},
                                  {"Width (m)", false, 1.0f, 0.01f, 1000.0f},
                                  {"Frequency (Hz)", false, 261.62f, 1.0f, 10000.0f},
                                  {"Decay", false, 10.0f, 0.1f, 1000.0f},
                                  {"Number of Modes", true, 25, 1, 50},
                                  {"Excitation Point-x (m)", false, 0.3f, 0.0f, 1000.0f},
                                  {"Excitation Point-y (m)", false, 0.25f, 0.0f, 1000.0f},
                                  {"Listening Point-x (m)", false, 0.3f, 0.0f, 1000.0f},
                                  {"Listening Point-y (m)", false, 0.25f, 0.0f, 1000.0f}};
const std::vector<Arg> invert = {{"Invert Listening Points", true, 0, 0, 1}};

// Built on the first call, which comes from a running test, so the namespace-level lists it copies
// are already initialised. The order of the rows matters, because the second test compares it with
// the category's own listing. In the last column nullptr asks for the frame check, while the empty
// string of multi_mode demands an empty help text.
const std::vector<Row>& table()
{
    static const std::vector<Row> rows = {
        {"tube", "Tube", {"Input Signal"}, {"Output Signal"}, true, tube, T, false, nullptr},
        {"tube4", "Tube4", {"Input Signal"}, {"Output Signal"}, true, tube4, T, false, nullptr},
        {"spring_reverb",
         "Spring Reverb",
         {"Input Signal"},
         {"Output Signal"},
         true,
         {},
         T,
         false,
         "{{\\b Spring Reverb}  \\par This module simulates propagation of torsional waves in a tube.  "},
        {"multi_mode", "", {}, {}, false, {}, L, true, ""},
        {"fork",
         "Fork",
         {"input damper signal", "input force signal", "input pitch signal", "input fine pitch signal",
          "input noise pitch signal"},
         {"output signal"},
         true,
         {},
         {},
         true,
         "{{\\b Fork}  \\par Quillon only...\\par} "},
        {"string", "String", S, out1, true, string_args, S1, false, nullptr},
        {"beam", "Beam", S, out1, true, beam_args, S1, false, nullptr},
        {"marimba", "Marimba", S, out1, true, bar_args(0.3f), S2, false, nullptr},
        {"membrane", "Membrane", S, out1, true, surface, S2, false, nullptr},
        {"plate", "Plate", S, out1, true, surface, S3, false, nullptr},
        {"bowed_multi_mode",
         "Bowed Multi Mode",
         {},
         {},
         false,
         {},
         BL,
         true,
         "{{\\b Bowed Multi mode}  \\par ### WE NEED A MEANINGFUL MESSAGE HERE ###. \\par} "},
        {"bowed_string", "Bowed String", B, out1, true, string_args, BM, false, nullptr},
        {"bowed_beam", "Bowed Beam", B, out1, true, bar_args(0.2f), BM, false, nullptr},
        {"bowed_marimba", "Bowed Marimba", B, out1, true, bar_args(0.2f), BM, false, nullptr},
        {"bowed_membrane", "Bowed Membrane", B, out1, true, surface, BM, false, nullptr},
        {"bowed_plate", "Bowed Plate", B, out1, true, surface, BM, false, nullptr},
        {"vn_resonator",
         "Vn Resonator",
         R1,
         stereo,
         true,
         invert,
         {},
         false,
         "{{\\b Vn Resonator} \\par C'est le resonateur pour nos amis de Vantree\\par} "},
        {"vn_reso_brastle",
         "Vn Reso Brastle",
         R2,
         stereo,
         true,
         invert,
         {},
         false,
         "{{\\b Vn Reso Brastle} \\par C'est le resonateur pour brastle\\par} "},
        {"qel_resonator",
         "Qel Resonator",
         R3,
         stereo,
         true,
         {},
         {},
         false,
         "{{\\b Qel Resonator} \\par C'est le resonateur pour le QEL MALLET\\par} "},
    };
    return rows;
}

// Searches by exact name and returns the first match. A null category skips the loop and gives
// nullptr, the same answer as for an absent name.
const QELModuleTypeUse* find_in(const QELCategoryUse* category, const char* name)
{
    for (int i = 0; category != nullptr && i < category->getModuleTypeCount(); ++i)
        if (std::string(category->getModuleType(i)->getName()) == name)
            return category->getModuleType(i);
    return nullptr;
}

// Checks one type, which must not be null, against its row. The counts are ASSERTs because the
// loops after them index by the expected size and would otherwise ask for entries the type lacks.
// A failed ASSERT leaves only this function, so the caller still goes on to the next row.
void expect_row(const QELModuleTypeUse* type, const Row& e)
{
    EXPECT_STREQ(type->getDisplayName(), e.display);
    // The little help repeats the display name. For multi_mode both must be empty strings and not
    // null, since EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(type->getLittleHelp(), e.display);
    const std::string help = type->getHelp();
    // Some help texts would not pass the frame check and are given in full: vn_resonator has one
    // space after the title's brace where the frame has two, and the title in bowed_multi_mode's
    // help writes "mode" with a small letter, unlike its display name.
    if (e.exactHelp != nullptr)
        EXPECT_EQ(help, e.exactHelp);
    else
    {
        // With a start position of 0, rfind can match only at the very beginning, so this is a
        // starts-with test. For beam the help has to open with {{\b Beam}, two spaces and \par.
        EXPECT_EQ(help.rfind(std::string("{{\\b ") + e.display + "}  \\par ", 0), 0u) << help;
        // The ending checked next is six characters long. On a shorter text size() - 6 would wrap
        // around as an unsigned number and substr would throw.
        ASSERT_GE(help.size(), 6u);
        EXPECT_EQ(help.substr(help.size() - 6), "\\par} ");
    }
    ASSERT_EQ(type->getInletCount(), static_cast<int>(e.inlets.size()));
    for (size_t i = 0; i < e.inlets.size(); ++i)
        EXPECT_STREQ(type->getInletName(static_cast<int>(i)), e.inlets[i]);
    ASSERT_EQ(type->getOutletCount(), static_cast<int>(e.outlets.size()));
    for (size_t i = 0; i < e.outlets.size(); ++i)
        EXPECT_STREQ(type->getOutletName(static_cast<int>(i)), e.outlets[i]);
    // The full expected list, in the order of the parameter indices. For string the common pair
    // takes 0 and 1, Length is parameter 2 and the total is 9.
    std::vector<Arg> args;
    if (e.common)
        args = {{"Sampling Rate", true, 44100, 4000, 44100}, {"Buffer Size", true, 1024, 256, 4096}};
    args.insert(args.end(), e.args.begin(), e.args.end());
    ASSERT_EQ(type->getParameterCount(), static_cast<int>(args.size()));
    for (size_t k = 0; k < args.size(); ++k)
    {
        const Arg& a = args[k];
        const QELParameter* p = type->getParameter(static_cast<int>(k));
        SCOPED_TRACE(a.name);
        EXPECT_STREQ(p->getName(), a.name);
        // The flag follows the name, not the kind of value: Ending Type is whole like these three,
        // yet its flag must be 1.
        const bool flagZero = std::string(a.name) == "Sampling Rate" ||
                              std::string(a.name) == "Buffer Size" ||
                              std::string(a.name) == "Invert Listening Points";
        EXPECT_EQ(p->getFlag(), flagZero ? 0 : 1);
        if (a.whole)
        {
            EXPECT_EQ(p->getIntDefault(), static_cast<int>(a.value));
            EXPECT_EQ(p->getIntMinimum(), static_cast<int>(a.minimum));
            EXPECT_EQ(p->getIntMaximum(), static_cast<int>(a.maximum));
        }
        else
        {
            // Compared without tolerance, so the registry must hold exactly the float the table's
            // literal gives, 261.62f for instance.
            EXPECT_EQ(p->getFloatDefault(), a.value);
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
    EXPECT_NE(type->getCreator(), nullptr);
}
} // namespace

// Looks up each row by name, so neither the order of the entries nor a type beyond the table is
// noticed here. The category itself must also be at index 2, the third in the registry.
TEST(ResonatorsCategory, EveryEntryTheRegistryHoldsMatchesTheTable)
{
    install_built_in_types();
    CTypeRepository registry;
    registry.fillAll();
    const QELCategoryUse* category = registry.findCategory("Resonators");
    ASSERT_NE(category, nullptr);
    EXPECT_STREQ(registry.getCategory(2)->getName(), "Resonators");
    // Counts the rows really checked, so that a nearly empty category cannot pass by skipping. The
    // two multi-mode entries, the five types from string to plate and their five bowed
    // counterparts make the twelve required below, which leaves at most seven of the nineteen rows
    // free to be absent.
    int found = 0;
    for (const Row& row : table())
    {
        SCOPED_TRACE(row.type);
        const QELModuleTypeUse* type = find_in(category, row.type);
        if (type == nullptr)
            continue; // a family not installed in this build yet
        ++found;
        expect_row(type, row);
    }
    // The modal family's own entries are always there.
    EXPECT_GE(found, 12);
}

// Compares the whole list of names, so a swapped pair, a duplicate or an extra type fails even
// when each row passes the test above.
TEST(ResonatorsCategory, TheCategoryListsTheNineteenTypesInTheirOrder)
{
    install_built_in_types();
    CTypeRepository registry;
    registry.fillAll();
    const QELCategoryUse* category = registry.findCategory("Resonators");
    ASSERT_NE(category, nullptr);
    // The comparison means something only with every row registered; the first absent one skips
    // the test and is named in the message.
    for (const Row& row : table())
        if (find_in(category, row.type) == nullptr)
            GTEST_SKIP() << row.type << " is not registered in this build";
    std::vector<std::string> names;
    for (int i = 0; i < category->getModuleTypeCount(); ++i)
        names.push_back(category->getModuleType(i)->getName());
    std::vector<std::string> expected;
    for (const Row& row : table())
        expected.push_back(row.type);
    EXPECT_EQ(names, expected);
}
