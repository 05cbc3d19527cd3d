/*
 * Exercises the string machine module through its record: the text block it saves, how it loads
 * one, and how it answers messages. Every test creates its own module from the same creation line,
 * changes it with positions or a block of text, then looks at the saved text, the answered
 * parameters or the ids that reached the sink. Saved text is compared as exact strings, so key
 * order, column widths and number formatting all count. The created state table supplies the
 * expected default block, and key_field supplies the padded key column for both the full
 * comparison and the single-line searches.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <cmath>

#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/record_helpers.h"
#include "modules/string_machine/string_machine.h"
#include "record_module_fixture.h"

namespace
{
// The last word becomes the record's name, which the first test checks as "sm".
const char* const string_machine_state_line = "44100 1024 sm";

// One saved line. Keys must be spelled exactly as the module writes them, including the double x
// in "exxcitator_type".
struct t_key_line
{
    const char* key;
    // Kept as text, because the comparison covers formatting too: "1e+009" must match with its
    // three exponent digits.
    const char* value;
};

// The state right after creation, in the order the block is written.
const t_key_line created_state[] = {
    {"string_decay_up", "1"},
    {"string_decay_factor", "1"},
    {"string_decay_kbd", "0.1"},
    {"string_decay_kbd_inv", "1"},
    {"exxcitator_type", "1"},
    {"excitator_on", "1"},
    {"fx_kbd", "0.01"},
    {"fx_kbd_inv", "1"},
    {"fx_vel", "0.01"},
    {"fx_vel_inv", "1"},
    {"sx_kbd", "0.01"},
    {"sx_kbd_inv", "1"},
    {"sx_vel", "0.01"},
    {"sx_vel_inv", "1"},
    {"vx_kbd", "0.01"},
    {"vx_kbd_inv", "1"},
    {"vx_vel", "0.01"},
    {"vx_vel_inv", "1"},
    {"hammer_mass", "0.0001"},
    {"hammer_stiffness", "10000"},
    {"hammer_damping", "0.1"},
    {"hammer_velocity", "1"},
    {"bow_force", "0.1"},
    {"bow_velocity", "0.1"},
    {"bow_vc", "0.01"},
    {"damper_mass", "0.001"},
    {"damper_mass_kbd", "0.01"},
    {"damper_mass_kbd_inv", "1"},
    {"damper_stiffness", "100000"},
    {"damper_stiffness_kbd", "0.01"},
    {"damper_stiffness_kbd_inv", "1"},
    {"damper_velocity", "1"},
    {"damper_velocity_kbd", "0.01"},
    {"damper_velocity_kbd_inv", "1"},
    {"damper_damping", "0.1"},
    {"damper_on", "0"},
    {"damper_gated", "1"},
    {"plectrum_velocity", "0.1"},
    {"plectrum_protrusion", "0.001"},
    {"plectrum_damping", "0.1"},
    {"plectrum_stiffness", "100000"},
    {"termination_on", "0"},
    {"finger_mass", "0.1"},
    {"finger_mass_kbd", "0.01"},
    {"finger_mass_kbd_inv", "1"},
    {"finger_mass_vel", "0.01"},
    {"finger_mass_vel_inv", "1"},
    {"finger_stiffness", "1e+009"},
    {"finger_offset", "0.0001"},
    {"anvil_stiffness", "1e+009"},
    {"anvil_offset", "0.0001"},
    {"excitator_position", "0.1429"},
    {"excitator_position_abs", "0"},
    {"excitator_position_kbd", "0.01"},
    {"excitator_position_kbd_inv", "1"},
    {"excitator_position_vel", "0.01"},
    {"excitator_position_vel_inv", "1"},
    {"damper_position", "0.77"},
    {"damper_position_abs", "0"},
    {"damper_position_kbd", "0.01"},
    {"damper_position_kbd_inv", "1"},
    {"damper_position_vel", "0.01"},
    {"damper_position_vel_inv", "1"},
    {"pickup_position", "0.1429"},
    {"pickup_on", "0"},
    {"string_cutoff", "5000"},
    {"string_cutoff_kbd", "0.01"},
    {"string_cutoff_kbd_inv", "1"},
    {"inharmonicity", "0.02"},
};

// Builds the key column: a leading space, the key, then spaces up to a fixed width. The padding
// also makes searches exact, since "fx_kbd" followed by spaces cannot match the "fx_kbd_inv" line.
std::string key_field(const std::string& key)
{
    // These four keys use a 33 character column. "excitator_position_kbd_inv" with its leading
    // space takes 27 characters, so a width of 26 would cut off its last letter.
    const bool wide = key == "excitator_position_kbd" || key == "excitator_position_kbd_inv" ||
                      key == "excitator_position_vel" || key == "excitator_position_vel_inv";
    std::string field = " " + key;
    // resize truncates as well as pads, so a new key longer than 25 characters would silently lose
    // its end here.
    field.resize(wide ? 33 : 26, ' ');
    return field;
}

std::string expected_created_text(const char* indent)
{
    std::string text;
    for (const t_key_line& k : created_state)
        text += std::string(indent) + key_field(k.key) + k.value + "\n";
    return text;
}

// Asks for one parameter as an integer. The supplied value goes in with the request, so for an id
// that has no parameter of its own the result shows what the module does with the caller's number.
int answer_of(const RecordModule& m, int id, int supplied = 0)
{
    t_message answer{};
    answer.value.integer = supplied;
    EXPECT_EQ(m.record()->get_parameter(m.record(), id, &answer), 0);
    return answer.value.integer;
}

TEST(StringMachineState, CreatedStateIsTheSixtyNineDefaultLinesInOrder)
{
    ASSERT_EQ(sizeof(created_state) / sizeof(created_state[0]), 69u);
    RecordModule m(create_string_machine, string_machine_state_line);
    ASSERT_TRUE(m.made());
    EXPECT_STREQ(m.record()->type_name, "string_machine");
    EXPECT_STREQ(m.record()->name, "sm");
    EXPECT_EQ(m.record()->input_count, 4);
    EXPECT_EQ(m.record()->output_count, 3);
    EXPECT_EQ(m.saved("  "), expected_created_text("  "));
}

TEST(StringMachineState, EditedStateRoundTripsByteForByte)
{
    RecordModule m(create_string_machine, string_machine_state_line);
    const int positions[][2] = {{1, 90},  {2, 30},   {5, 100},  {8, 70},   {20, 10},
                                {30, 5},  {31, 127}, {64, 99},  {69, 3},   {80, 77},
                                {90, 20}, {100, 1},  {106, 64}, {128, 12}, {138, 127}};
    for (const auto& p : positions)
        m.setPosition(p[0], p[1]);
    for (int flag : {4, 7, 32, 93, 105, 139})
        m.setPosition(flag, 1);
    for (int sw : {44, 63, 91, 107})
        m.setPosition(sw, 1);
    m.setPosition(11, 0);
    // Exciter 0 has to be selected before id 15 is set: the alias then leads to parameter 57,
    // while under the default exciter 1 it would lead to 18.
    m.setPosition(10, 0);
    m.setPosition(15, 100); // the bow's velocity through the alias
    const std::string text = m.saved();
    EXPECT_NE(text, expected_created_text("  "));
    std::istringstream lines(text);
    int count = 0;
    for (std::string l; std::getline(lines, l);)
        ++count;
    EXPECT_EQ(count, 69);
    EXPECT_EQ(saved_after_round_trip(m, create_string_machine, string_machine_state_line), text);
}

TEST(StringMachineState, LegacyExciterKeyUsesTheOldCodesAndClearsTheNewerScalings)
{
    struct t_case
    {
        int legacy_code;
        int exciter;
    };
    // Legacy codes 2 and 3 trade places, and a code beyond the range, such as 9, ends up as 4.
    const t_case cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 2}, {9, 4}};
    for (const t_case& c : cases)
    {
        RecordModule m(create_string_machine, string_machine_state_line);
        // The second key follows the legacy one on purpose: its 2 must survive although the legacy
        // key sets the newer scalings to 0.
        m.load(" excitator_type " + std::to_string(c.legacy_code) + "\n damper_position_vel 2\n}\n");
        EXPECT_EQ(answer_of(m, 10), c.exciter) << c.legacy_code;
        const std::string text = m.saved("");
        EXPECT_NE(text.find(key_field("damper_mass_kbd") + "0\n"), std::string::npos);
        EXPECT_NE(text.find(key_field("excitator_position_kbd") + "0\n"), std::string::npos);
        EXPECT_NE(text.find(key_field("finger_mass_vel") + "0\n"), std::string::npos);
        // A later key of the same block still counts.
        EXPECT_NE(text.find(key_field("damper_position_vel") + "2\n"), std::string::npos);
        // Keys the older layout knew keep their values.
        EXPECT_NE(text.find(key_field("fx_kbd") + "0.01\n"), std::string::npos);
    }
}

TEST(StringMachineState, LoadReportsEveryControlInOrderWhenExported)
{
    RecordModule m(create_string_machine, string_machine_state_line);
    m.exportRecord();
    // The unknown key must neither stop the load nor disturb the value read before it.
    m.load(" string_decay_up 2\n unknown_key 5\n}\n");
    // The order matters as well as the set: 13, 14, 15 and 1024 come together, the same sequence
    // that selecting an exciter sends.
    std::vector<int> expected = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 13, 14, 15, 1024, 20, 52};
    const int runs[][2] = {{30, 39}, {44, 45}, {63, 70}, {80, 81}, {90, 95}, {100, 107}, {128, 139}};
    for (const auto& run : runs)
        for (int id = run[0]; id <= run[1]; ++id)
            expected.push_back(id);
    EXPECT_EQ(m.sink.ids(), expected);
    EXPECT_NE(m.saved("").find(key_field("string_decay_up") + "2\n"), std::string::npos);
}

TEST(StringMachineMessages, PositionsFlagsSwitchesAndExciterCodes)
{
    RecordModule m(create_string_machine, string_machine_state_line);
    // The fraction is dropped, not rounded, so 63.9 answers as 63.
    m.setPosition(1, 63.9f);
    EXPECT_EQ(answer_of(m, 1), 63);
    // Exciter codes are held to at most 4, and id 1024 reports the same selection as id 10.
    m.setPosition(10, 7);
    EXPECT_EQ(answer_of(m, 10), 4);
    EXPECT_EQ(answer_of(m, 1024), 4);
    EXPECT_EQ(answer_of(m, 13, 55), 55); // the force input has no parameters
    struct t_flag_case
    {
        int value;
        int reported;
    };
    // A flag such as 129 counts as on only for exactly 1, so 2 reads back as 0. The switch 107
    // below differs: 5 reads back as 1.
    for (const t_flag_case& c : {t_flag_case{1, 1}, t_flag_case{0, 0}, t_flag_case{2, 0}})
    {
        m.setPosition(129, c.value);
        EXPECT_EQ(answer_of(m, 129), c.reported) << c.value;
    }
    m.setPosition(107, 5);
    EXPECT_EQ(answer_of(m, 107), 1);
    // Outside the lists: the supplied value, held within 0..127.
    EXPECT_EQ(answer_of(m, 9, 300), 127);
    EXPECT_EQ(answer_of(m, 2000, -4), 0);
    EXPECT_EQ(answer_of(m, 9, 33), 33);
}

TEST(StringMachineMessages, AliasIdsFollowTheSelectedExciter)
{
    struct t_case
    {
        int code;
        int first, second, third;
    };
    // Each row gives the parameters behind ids 13, 14 and 15 for one exciter. With code 3, setting
    // 13 changes 49, 14 changes 50 and 15 changes 48. Codes 1 and 2 share one set.
    const t_case cases[] = {{3, 49, 50, 48}, {1, 16, 17, 18}, {2, 16, 17, 18}, {0, 56, 58, 57}};
    for (const t_case& c : cases)
    {
        RecordModule m(create_string_machine, string_machine_state_line);
        m.setPosition(10, c.code);
        // Three different positions, so that two swapped aliases would show up as wrong values.
        m.setPosition(13, 11);
        m.setPosition(14, 22);
        m.setPosition(15, 33);
        t_message answer{};
        ASSERT_TRUE(m.get(c.first, answer));
        EXPECT_EQ(static_cast<int>(answer.value.real), 11) << c.code;
        ASSERT_TRUE(m.get(c.second, answer));
        EXPECT_EQ(static_cast<int>(answer.value.real), 22) << c.code;
        ASSERT_TRUE(m.get(c.third, answer));
        EXPECT_EQ(static_cast<int>(answer.value.real), 33) << c.code;
        EXPECT_EQ(answer_of(m, 14), 22);
    }
}

TEST(StringMachineMessages, SelectingAnExciterTellsTheSinkOfItsAliases)
{
    RecordModule m(create_string_machine, string_machine_state_line);
    // Drops whatever arrived during creation, leaving just the ids caused by the selection.
    m.sink.clear();
    m.setPosition(10, 3);
    EXPECT_EQ(m.sink.ids(), (std::vector<int>{13, 14, 15, 1024}));
}

TEST(StringMachineMessages, ScalingAmountsTakeTheExponentialZeroCurve)
{
    // Position m of a scaling amount is worth 0.1 * 160^(m/127), and 0 at position 0.
    RecordModule m(create_string_machine, string_machine_state_line);
    // The top of the curve: 0.1 * 160^(127/127) = 16.
    m.setPosition(128, 127);
    // Moving to 10 first makes the following 0 a real change, so the saved value must become 0
    // instead of staying at the default 0.01.
    m.setPosition(130, 10); // position 0 is where the default already stands
    m.setPosition(130, 0);
    m.setPosition(132, 64);
    const std::string text = m.saved("");
    EXPECT_NE(text.find(key_field("fx_kbd") + "16\n"), std::string::npos);
    EXPECT_NE(text.find(key_field("fx_vel") + "0\n"), std::string::npos);
    // The exponent is about 0.504, which gives roughly 1.29.
    const double expected = 0.1 * std::pow(160.0, 64.0 / 127.0);
    const size_t at = text.find(key_field("sx_kbd"));
    ASSERT_NE(at, std::string::npos);
    // Skips the 26 character key column to reach the number. The comparison is relative because
    // the saved text holds a limited number of digits.
    const double written = record_text_float(text.substr(at + 26, 8));
    EXPECT_NEAR(written, expected, expected * 1e-4);
}
} // namespace
