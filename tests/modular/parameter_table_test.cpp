// A parameter table drives a record's four slots: messages read by the table's rule into whole-number,
// float, flag and parameter rows, answers rounded and refused as the table says, saved lines in its key
// layout, and a load that reads them back, runs its hook and reports.
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/report_writer.h"
#include "params/parameter_template.h"
#include "realtime_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Level = Parameter_T<LinearDriver, ParameterFloatValue>;

struct t_toy
{
    t_module header;
    int steps;
    float depth;
    bool on;
    Level level;
    int changes;
    int loads;
    int wide;
};

void count_change(t_toy* self)
{
    ++self->changes;
}

void count_load(t_toy* self)
{
    ++self->loads;
}

float depth_from_position(float v)
{
    return v / 128.0f;
}

double position_from_depth(double depth)
{
    return depth * 128.0 + 0.5;
}

// The older key held the depth as a count of quarters, one letter each.
void load_old_depth(t_module* record, const std::string& text)
{
    reinterpret_cast<t_toy*>(record)->depth = 0.25f * static_cast<float>(text.size());
}

void destroy_toy(t_module* record)
{
    reinterpret_cast<t_toy*>(record)->~t_toy();
}

bool is_wide(const t_module* record)
{
    return reinterpret_cast<const t_toy*>(record)->wide != 0;
}

constexpr t_parameter_row toy_rows[] = {
    int_row<&t_toy::steps>(1, "steps").clamped(-1, 30).biased(1).on_change(record_hook<count_change>),
    float_row<&t_toy::depth>(2, "depth").converted(depth_from_position, position_from_depth),
    flag_row<&t_toy::on>(3, "on"),
    parameter_row<&t_toy::level>(4),
    int_row<&t_toy::wide>(5, "wide").only_when(is_wide),
    hook_row(0, "old_depth").loaded_only().loading_with(load_old_depth),
};

constexpr t_parameter_table toy_table(t_message_reading reading)
{
    return parameter_table(toy_rows).reading_messages(reading).key_field(8, true).after_loading(
        record_hook<count_load>);
}

constexpr t_parameter_table positions_table = toy_table(reading_positions);
constexpr t_parameter_table values_table = toy_table(reading_positions_and_values);
constexpr t_parameter_table finite_table = toy_table(reading_finite_positions);
constexpr t_parameter_table whole_table = toy_table(reading_whole_numbers);
constexpr t_parameter_table position_answers =
    parameter_table(toy_rows).answering(rounding_position, refusal_zero_value, true);
constexpr t_parameter_table zero_answers =
    parameter_table(toy_rows).answering(rounding_whole, refusal_answer_zero, false);
constexpr t_parameter_table untouched_refusals =
    parameter_table(toy_rows).answering(rounding_whole, refusal_untouched, false);

// A parameter saved under a key of its own, and the depth answered as a value.
double depth_value(const t_module* record)
{
    return reinterpret_cast<const t_toy*>(record)->depth;
}

constexpr t_parameter_row keyed_rows[] = {
    parameter_row<&t_toy::level>(4, "volume"),
    hook_row(2).answering_with(depth_value).answering_value(),
};

constexpr t_parameter_table keyed_table = parameter_table(keyed_rows).key_field(10);

// A parameter saved as a plain number under its own name, and a block whose names are read in place.
constexpr t_parameter_row number_rows[] = {
    parameter_row<&t_toy::level>(4).saving_number(),
    float_row<&t_toy::depth>(2, "depth_of_the_toy_modulation"),
};

constexpr t_parameter_table number_table =
    parameter_table(number_rows).key_field(30, true).reading_names_in_place();

// The older form of a block: bare numbers, each the steps, the last one kept.
void load_bare_steps(t_module* record, std::istream& in)
{
    std::string word;
    while (record_read_word(in, word))
        reinterpret_cast<t_toy*>(record)->steps = record_text_int(word);
}

// A block saved before the depth had a line stands for three quarters.
void assume_old_depth(t_toy* self)
{
    self->depth = 0.75f;
}

constexpr t_parameter_table bare_table = toy_table(reading_positions)
                                             .reading_positional(load_bare_steps)
                                             .before_loading(record_hook<assume_old_depth>);

class ReportList : public QelGuiQueueWriter
{
public:
    void write(const t_message&) override {}
    int writeFromModule(t_module*, int parameterId) override
    {
        ids.push_back(parameterId);
        return 0;
    }
    std::vector<int> ids;
};

class Toy
{
public:
    explicit Toy(int wide = 0)
    {
        self = module_new_record<t_toy>(0, 0, "toy", "t");
        self->level.init(4, 0.0f, 2.0f, 1.0f, "level", 0);
        self->steps = 8;
        self->wide = wide;
        self->header.sink = &reports;
        self->header.destroy = destroy_toy;
    }
    ~Toy() { module_free_tree(&self->header); }
    Toy(const Toy&) = delete;
    Toy& operator=(const Toy&) = delete;

    t_module* record() { return &self->header; }

    void send(const t_parameter_table& table, int kind, int id, float value)
    {
        t_message message{};
        message.kind = kind;
        message.parameter_id = id;
        if (kind == message_int)
            message.value.integer = static_cast<int>(value);
        else
            message.value.real = value;
        EXPECT_EQ(parameter_table_set(table, record(), &message), 0);
    }
    std::string saved(const t_parameter_table& table)
    {
        std::ostringstream out;
        parameter_table_save(table, record(), out, "  ");
        return out.str();
    }

    t_toy* self;
    ReportList reports;
};

TEST(ParameterTable, WholeNumberRowsReadEachKindAsTheTableSays)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct t_case
    {
        const t_parameter_table* table;
        int kind;
        float value;
        int stored; // the field after the message (8 before it); the row clamps to -1..30 and adds 1
    };
    const t_case cases[] = {
        {&positions_table, message_int, 5, 6},          {&positions_table, message_int, -40, 0},
        {&positions_table, message_float, 2.75f, 3},    {&positions_table, message_float, -0.5f, 1},
        {&positions_table, message_float, nan, 1},      {&positions_table, message_float, 1e30f, 31},
        {&positions_table, message_direct_value, 5, 8}, {&positions_table, message_text_copy, 5, 8},
        {&values_table, message_direct_value, 5, 1},    {&finite_table, message_float, nan, 8},
        {&finite_table, message_float, 4.5f, 5},        {&whole_table, message_float, -1e30f, 0},
        {&whole_table, message_float, nan, 1},
    };
    for (const t_case& c : cases)
    {
        Toy toy;
        toy.send(*c.table, c.kind, 1, c.value);
        EXPECT_EQ(toy.self->steps, c.stored) << "kind " << c.kind << " value " << c.value;
        EXPECT_EQ(toy.self->changes, c.stored == 8 ? 0 : 1) << "kind " << c.kind << " value " << c.value;
        t_message answer{};
        ASSERT_EQ(parameter_table_get(*c.table, toy.record(), 1, &answer), 0);
        EXPECT_EQ(answer.kind, message_int);
        EXPECT_EQ(answer.value.integer, c.stored - 1);
    }
}

// A table that reads every kind as one float: a whole number rounds as a float does, a direct value is
// truncated like a fractional position, and no kind gets through without a finite value. An offset that
// would carry the stored number past the int range holds it at the end of the range instead.
constexpr t_parameter_row shifted_rows[] = {int_row<&t_toy::wide>(6, "shifted").biased(-12)};
constexpr t_parameter_table shifted_table =
    parameter_table(shifted_rows).reading_messages(reading_finite_positions_and_values);

TEST(ParameterTable, OneFloatReadingAndAnOffsetHeldWithinTheIntRange)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr int lowest = std::numeric_limits<int>::min();
    constexpr int highest = std::numeric_limits<int>::max();
    struct t_case
    {
        int kind;
        int whole;  // the value of a kind-1 message
        float real; // the value of any other kind
        int stored; // the field after the message (77 before it)
        int answer;
    };
    const t_case cases[] = {
        {message_int, 16777217, 0.0f, 16777216 - 12, 16777216}, // 2^24 + 1 is no float
        {message_int, -5, 0.0f, -17, -5},
        {message_int, lowest, 0.0f, lowest, lowest + 12},
        {message_int, highest, 0.0f, highest - 12, highest}, // rounds up to 2^31, held at the top
        {message_float, 0, -3.9f, -15, -3},
        {message_float, 0, -1e30f, lowest, lowest + 12},
        {message_float, 0, inf, 77, 89},
        {message_direct_value, 0, 7.99f, -5, 7},
        {message_direct_value, 0, nan, 77, 89},
        {message_direct_value, 0, -inf, 77, 89},
        {message_text_copy, 0, 5.0f, 77, 89},
    };
    for (const t_case& c : cases)
    {
        Toy toy(77);
        t_message message{};
        message.kind = c.kind;
        message.parameter_id = 6;
        if (c.kind == message_int)
            message.value.integer = c.whole;
        else
            message.value.real = c.real;
        EXPECT_EQ(parameter_table_set(shifted_table, toy.record(), &message), 0);
        EXPECT_EQ(toy.self->wide, c.stored) << "kind " << c.kind << " " << c.whole << " " << c.real;
        t_message answer{};
        ASSERT_EQ(parameter_table_get(shifted_table, toy.record(), 6, &answer), 0);
        EXPECT_EQ(answer.value.integer, c.answer) << "kind " << c.kind << " " << c.whole << " " << c.real;
    }
    // An answer past the int range is held at its end too.
    Toy toy(highest);
    t_message answer{};
    ASSERT_EQ(parameter_table_get(shifted_table, toy.record(), 6, &answer), 0);
    EXPECT_EQ(answer.value.integer, highest);
}

TEST(ParameterTable, FloatFlagAndParameterRowsStoreAndAnswer)
{
    Toy toy;
    toy.send(positions_table, message_float, 2, 64.0f);
    EXPECT_FLOAT_EQ(toy.self->depth, 0.5f);
    toy.send(positions_table, message_int, 3, 2);
    EXPECT_TRUE(toy.self->on);
    toy.send(positions_table, message_float, 3, 0.5f);
    EXPECT_FALSE(toy.self->on);

    // A parameter row follows the parameter's own position and value rules.
    Level expected;
    expected.init(4, 0.0f, 2.0f, 1.0f, "level", 0);
    expected.setMidiValueFloat(31.5f);
    toy.send(positions_table, message_float, 4, 31.5f);
    EXPECT_FLOAT_EQ(toy.self->level.getValue(), expected.getValue());
    toy.send(values_table, message_direct_value, 4, 1.75f);
    EXPECT_FLOAT_EQ(toy.self->level.getValue(), 1.75f);

    t_message answer{};
    ASSERT_EQ(parameter_table_get(positions_table, toy.record(), 2, &answer), 0);
    EXPECT_EQ(answer.value.integer, 64); // 0.5 x 128 + 0.5, toward zero
    ASSERT_EQ(parameter_table_get(positions_table, toy.record(), 4, &answer), 0);
    EXPECT_EQ(answer.value.integer, toy.self->level.getMidiValue());

    // Rounded to a position, a depth far out answers 127 and a negative one 0.
    toy.self->depth = 40.0f;
    ASSERT_EQ(parameter_table_get(position_answers, toy.record(), 2, &answer), 0);
    EXPECT_EQ(answer.value.integer, 127);
    toy.self->depth = -3.0f;
    ASSERT_EQ(parameter_table_get(position_answers, toy.record(), 2, &answer), 0);
    EXPECT_EQ(answer.value.integer, 0);
}

TEST(ParameterTable, RefusalsLeaveTheAnswerAsTheTableSays)
{
    Toy toy;
    toy.record()->id = 77;
    const t_message given = []
    {
        t_message m{};
        m.kind = message_float;
        m.parameter_id = 9;
        m.module_id = 5;
        m.value.integer = 42;
        m.extra.integer = 3;
        return m;
    }();
    struct t_case
    {
        const t_parameter_table* table;
        int id;
        t_message expected;
    };
    t_message head{};
    head.kind = message_int;
    head.parameter_id = 6;
    head.parameter_id = 6;
    head.module_id = 77;
    head.extra.integer = 3;
    t_message zeroed = given;
    zeroed.value.integer = 0;
    const t_case cases[] = {
        {&positions_table, 6, head},
        {&position_answers, 6, zeroed},
        {&untouched_refusals, 6, given},
        // A row the record does not have now is refused like an unknown id.
        {&untouched_refusals, 5, given},
        // Id 0 reaches no row, not even a key-only one.
        {&untouched_refusals, 0, given},
    };
    for (const t_case& c : cases)
    {
        t_message answer = given;
        EXPECT_EQ(parameter_table_get(*c.table, toy.record(), c.id, &answer), 1);
        EXPECT_EQ(answer.kind, c.expected.kind);
        EXPECT_EQ(answer.parameter_id, c.expected.parameter_id);
        EXPECT_EQ(answer.module_id, c.expected.module_id);
        EXPECT_EQ(answer.value.integer, c.expected.value.integer);
        EXPECT_EQ(answer.extra.integer, c.expected.extra.integer);
    }
    // A table that answers every id answers an unknown one with 0.
    t_message answer = given;
    EXPECT_EQ(parameter_table_get(zero_answers, toy.record(), 6, &answer), 0);
    EXPECT_EQ(answer.kind, message_int);
    EXPECT_EQ(answer.parameter_id, 6);
    EXPECT_EQ(answer.module_id, 77);
    EXPECT_EQ(answer.value.integer, 0);
    // A message to a missing row changes nothing.
    toy.send(positions_table, message_int, 5, 3);
    EXPECT_EQ(toy.self->wide, 0);
}

TEST(ParameterTable, SavedLinesLoadBackAndTheLoadReports)
{
    Toy toy(1);
    toy.self->steps = 12;
    toy.self->depth = 0.125f;
    toy.self->on = true;
    toy.self->level.setValue(1.5f);
    const std::string text = toy.saved(positions_table);
    EXPECT_EQ(text, "   steps  12\n"
                    "   depth  0.125\n"
                    "   on     1\n"
                    "  level   1.5\n"
                    "   wide   1\n");

    Toy copy(1);
    copy.record()->exported = 1;
    std::istringstream in(text + "   unknown 3\n}\nafter");
    EXPECT_EQ(parameter_table_load(positions_table, copy.record(), in), 0);
    EXPECT_EQ(copy.saved(positions_table), text);
    EXPECT_EQ(copy.self->loads, 1);
    EXPECT_EQ(copy.reports.ids, (std::vector<int>{1, 2, 3, 4, 5}));
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "after");

    // A record without the wide row neither saves nor loads it; the older depth key is read, never written.
    Toy narrow;
    std::istringstream older("wide 9 old_depth abc }");
    parameter_table_load(positions_table, narrow.record(), older);
    EXPECT_EQ(narrow.self->wide, 0);
    EXPECT_FLOAT_EQ(narrow.self->depth, 0.75f);
    EXPECT_EQ(narrow.saved(positions_table).find("wide"), std::string::npos);
    EXPECT_EQ(narrow.saved(positions_table).find("old_depth"), std::string::npos);
    EXPECT_TRUE(narrow.reports.ids.empty()) << "reports only while exported";
}

// Only a block that opens with a digit is the older form; either form ends at its "}", the hook before the
// load runs first and the one after it and the reports last. A table without the older form reads such a
// block as pairs of names it does not know.
TEST(ParameterTable, ABlockOfBareNumbersGoesToTheTablesOlderFormBetweenTheLoadHooks)
{
    const struct
    {
        const t_parameter_table& table;
        const char* block;
        int steps;
        float depth;
    } cases[] = {
        {bare_table, "  \n 12 3 }", 3, 0.75f},  {bare_table, "steps 5 depth 0.5 }", 5, 0.5f},
        {bare_table, "-4 steps 6 }", 8, 0.75f}, {bare_table, "}", 8, 0.75f},
        {positions_table, "12 3 }", 8, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.block);
        Toy toy;
        toy.record()->exported = 1;
        std::istringstream in(std::string(c.block) + " after");
        EXPECT_EQ(parameter_table_load(c.table, toy.record(), in), 0);
        EXPECT_EQ(toy.self->steps, c.steps);
        EXPECT_FLOAT_EQ(toy.self->depth, c.depth);
        EXPECT_EQ(toy.self->loads, 1);
        EXPECT_EQ(toy.reports.ids, (std::vector<int>{1, 2, 3, 4}));
        std::string rest;
        in >> rest;
        EXPECT_EQ(rest, "after");
    }
}

TEST(ParameterTable, AParameterUnderItsOwnKeyAndAnAnswerAsAValue)
{
    Toy toy;
    toy.self->level.setValue(0.5f);
    toy.self->depth = 0.3f;
    EXPECT_EQ(toy.saved(keyed_table), "  volume    0.5\n");

    t_message answer{};
    ASSERT_EQ(parameter_table_get(keyed_table, toy.record(), 2, &answer), 0);
    EXPECT_EQ(answer.kind, message_direct_value);
    EXPECT_EQ(answer.parameter_id, 2);
    EXPECT_FLOAT_EQ(answer.value.real, 0.3f);

    Toy copy;
    std::istringstream in("volume 1.25 level 2 }");
    EXPECT_EQ(parameter_table_read_pairs(keyed_table, copy.record(), in), 2);
    EXPECT_FLOAT_EQ(copy.self->level.getValue(), 1.25f) << "read under its key, not its name";
}

TEST(ParameterTable, AParameterSavedAsANumberAndNamesReadInPlace)
{
    Toy toy;
    toy.self->level.setValue(1.5f);
    toy.self->depth = 0.25f;
    const std::string text = toy.saved(number_table);
    EXPECT_EQ(text, "   level" + std::string(24, ' ') + "1.5\n" + "   depth_of_the_toy_modulation  0.25\n");

    // The names, however long, are copied nowhere: only the short number texts are.
    Toy copy;
    std::istringstream in(text + "  a_name_far_longer_than_any_string_keeps_in_its_own_room 7\n}\nafter");
    RealtimeProbe probe;
    probe.start();
    const int pairs = parameter_table_read_pairs(number_table, copy.record(), in);
    probe.stop();
    EXPECT_EQ(pairs, 3);
    EXPECT_FLOAT_EQ(copy.self->level.getValue(), 1.5f);
    EXPECT_FLOAT_EQ(copy.self->depth, 0.25f);
    if (RealtimeProbe::countsAllocations())
    {
        EXPECT_EQ(probe.allocations(), 0u);
    }
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "after");
}

TEST(ParameterTable, SetAndGetAllocateNothingAndTakeNoLock)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot count allocations";
    Toy toy(1);
    RealtimeProbe probe;
    probe.start();
    for (int id = 0; id <= 6; ++id)
    {
        toy.send(values_table, message_float, id, 3.5f);
        toy.send(values_table, message_direct_value, id, 0.5f);
        t_message answer{};
        parameter_table_get(values_table, toy.record(), id, &answer);
    }
    probe.stop();
    EXPECT_EQ(probe.allocations(), 0u);
    EXPECT_EQ(probe.locks(), 0u);
}
} // namespace
