/*
 * Checks which creation lines the mixer creators accept and what they take from them: a rate, a
 * block size, the type's own fields and then a name. Most tests call a creator directly; it
 * answers null for a line it refuses, and otherwise a record that the test has to free with
 * module_free_tree.
 */
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modules/analog_mixers/gains.h"
#include "modules/analog_mixers/switches.h"
#include "record_module_fixture.h"
#include "tests/modular/creation_line_cases.h"

#include <gtest/gtest.h>

#include <string>

TEST(MixerCreationLines, EveryCreatorRefusesALineWithoutAUsableRateAndBlockSize)
{
    // The third column holds the type's own fields, each followed by a space so that a name can be
    // put straight after them.
    expect_only_usable_preambles_make_records({
        {create_gain, "gain", ""},
        {create_gain2, "gain2", ""},
        {create_gain3, "gain3", ""},
        {create_gain4, "gain4", ""},
        {create_lin_gain, "lin_gain", "0 1 "},
        {create_volume, "volume", "0.5 1 "},
        {create_knob, "knob", "0.5 "},
        {create_plus, "plus", "2 "},
        {create_panpot, "panpot", "0.5 1 "},
        {create_on_off, "on_off", ""},
        {create_on_off2, "on_off2", ""},
        {create_on_off3, "on_off3", ""},
        {create_on_off4, "on_off4", ""},
        {create_selector, "selector2", "2 "},
        {create_inverter, "inverter", ""},
        {create_hold, "hold", ""},
    });
}

// The gains' smooth flag and the volume's integer may be left out; a name that starts with a digit is
// then the whole name, not a number and the rest of the word.
TEST(MixerCreationLines, OptionalFieldsAndNamesThatStartWithADigit)
{
    struct Case
    {
        ModuleCreator creator;
        const char* line;
        const char* name;
    };
    // The last word is the name even when it is a number: "7" alone names the gain2, while in "1
    // 2" the 1 is the flag and 2 the name. "2voice" is not split into a flag and "voice".
    for (const Case& c :
         {Case{create_gain, "44100 1024 1 amp", "amp"}, Case{create_gain, "44100 1024 amp", "amp"},
          Case{create_gain, "44100 1024 2voice", "2voice"}, Case{create_gain4, "44100 1024 0 4th", "4th"},
          Case{create_gain2, "44100 1024 7", "7"}, Case{create_gain3, "44100 1024 1 2", "2"},
          Case{create_volume, "44100 1024 0.5 1 vol", "vol"},
          Case{create_volume, "44100 1024 0.5 vol", "vol"}, Case{create_volume, "44100 1024 0.5 3rd", "3rd"},
          Case{create_knob, "44100 1024 0.5 9", "9"}})
    {
        SCOPED_TRACE(c.line);
        t_module* record = c.creator(c.line);
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->name, c.name);
        module_free_tree(record);
    }
}

TEST(MixerCreationLines, TheVolumeAmplitudeBecomesTheGainAndTheParametersDefault)
{
    RecordModule volume(create_volume, "44100 1024 1.5 3rd");
    ASSERT_TRUE(volume.made());
    volume.fill(1, 1.0f);
    // Adding 1e-22 leaves 1.5 unchanged in single precision, so the very first sample must already
    // have the full amplitude, with no fade up to it.
    EXPECT_EQ(volume.run(1, 1)[0], 1.5f + 1e-22f);
    EXPECT_EQ(volume.saved(""), " amplitude 1.5\n");
}

TEST(MixerCreationLines, NumbersTheTypesNeedAreRequired)
{
    // 1e99 is a valid double but exceeds the largest float, about 3.4e38, and is refused like a
    // word. A good number in one field does not make up for a bad one in the other.
    for (const char* line :
         {"44100 1024 name", "44100 1024 zero 1 name", "44100 1024 0 one name", "44100 1024 0 1e99 name"})
        EXPECT_EQ(create_lin_gain(line), nullptr) << line;
    for (const char* line : {"44100 1024 name", "44100 1024 loud 1 name", "44100 1024 1e99 name"})
    {
        EXPECT_EQ(create_volume(line), nullptr) << line;
        EXPECT_EQ(create_knob(line), nullptr) << line;
    }
    for (const char* line : {"44100 1024 name", "44100 1024 left 1 name", "44100 1024 0.5 wide name"})
        EXPECT_EQ(create_panpot(line), nullptr) << line;
}

// Input counts are bounded before anything is allocated.
TEST(MixerCreationLines, InputCountsOutsideTheBoundMakeNoRecord)
{
    for (ModuleCreator creator : {create_plus, create_selector})
    {
        // 2000000000 still fits a 32-bit int, so only the bound can refuse it, while 99999999999
        // does not fit at all.
        for (const char* count : {"0", "-1", "1025", "2000000000", "99999999999", "2.5", "many"})
            EXPECT_EQ(creator((std::string("44100 1024 ") + count + " name").c_str()), nullptr) << count;
        // Both ends of the range are themselves allowed.
        for (int count : {1, module_max_ports})
        {
            t_module* record = creator(("44100 1024 " + std::to_string(count) + " name").c_str());
            ASSERT_NE(record, nullptr) << count;
            EXPECT_EQ(record->input_count, count);
            module_free_tree(record);
        }
    }
    t_module* selector = create_selector("44100 1024 1024 name");
    // The input count becomes part of the selector's type name, here with the longest number the
    // bound lets through.
    EXPECT_STREQ(selector->type_name, "selector1024");
    module_free_tree(selector);
}

TEST(MixerCreationLines, LongNamesAreCutTo63Characters)
{
    const std::string name(80, 'n');
    t_module* record = create_hold(("44100 1024 " + name).c_str());
    ASSERT_NE(record, nullptr);
    // Building a string from the name reads up to its terminator, so this also shows that the cut
    // name is still terminated.
    EXPECT_EQ(std::string(record->name), name.substr(0, 63));
    module_free_tree(record);
}
