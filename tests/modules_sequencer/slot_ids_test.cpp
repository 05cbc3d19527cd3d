// Which message ids each step sequencer takes and answers: the shared controls, its own step columns, the
// loop buttons where its layout has them and the song layer where it has songs; every other id is refused by
// both slots, with the answer's kind and value left as they were.
#include "modules/sequencer/multi_sequencer.h"
#include "modules/sequencer/pattern_sequencer.h"
#include "realtime_probe.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct SlotIdType
{
    const char* name;
    ModuleCreator creator;
};

const SlotIdType slot_id_types[] = {
    {"sequencer", create_multi_sequencer},     {"sequencer_cv", create_sequencer_cv},
    {"sequencer_sg", create_sequencer_sg},     {"sequencer_dg", create_sequencer_dg},
    {"sequencer_cv_s", create_sequencer_cv_s}, {"sequencer_sg_s", create_sequencer_sg_s},
    {"sequencer_dg_s", create_sequencer_dg_s},
};

// Per type, in the order of `slot_id_types`: 'b' set and answered, 's' only set, 'a' only answered, '-'
// neither.
struct SlotIdCase
{
    int id;
    const char* takes;
};

const SlotIdCase slot_id_cases[] = {
    {1, "bbbbbbb"},
    {2, "bbbbbbb"},
    {3, "-------"},
    {4, "bbbbbbb"},
    {6, "bbbbbbb"},
    {8, "sssssss"},
    {9, "-------"},
    {10, "bbbbbbb"},
    {14, "bbbbbbb"},
    {10000, "bbbbbbb"},
    // The sampling rate reaches the CV types only; id 12 the note sequencer's pitch display.
    {0, "-s--s--"},
    {12, "b------"},
    {13, "-------"},
    // Song layer: mode, song, play from view, the shown counters, the editor's buttons.
    {11, "b---bbb"},
    {10001, "b---bbb"},
    {15, "s---sss"},
    {1000, "a---aaa"},
    {1005, "a---aaa"},
    {1006, "s---sss"},
    {1010, "s---sss"},
    {1011, "-------"},
    // The window: row numbers are only shown, the five editable columns take all 16 ids, two gaps.
    {304, "a---aaa"},
    {320, "b---bbb"},
    {351, "b---bbb"},
    {368, "-------"},
    {399, "b---bbb"},
    {400, "-------"},
    {431, "b---bbb"},
    {432, "-------"},
    // Steps: the note sequencer's columns, with 64..79 unused.
    {16, "b------"},
    {47, "b------"},
    {63, "b------"},
    {64, "-------"},
    {79, "-------"},
    {80, "b------"},
    {96, "b-b--b-"},
    {111, "b-b--b-"},
    // Loop buttons on every layout but the single gate.
    {112, "bb-bb-b"},
    {127, "bb-bb-b"},
    // The CV lamps are only shown; CV values and smooth; the dual gate's gates and shifts.
    {144, "-a--a--"},
    {160, "-b--b--"},
    {175, "-b--b--"},
    {10004, "-b--b--"},
    {176, "---b--b"},
    {239, "---b--b"},
    {240, "-------"},
};

std::string slot_id_takes(const RecordModule& seq, int id)
{
    t_message message{};
    message.kind = message_int;
    message.parameter_id = id;
    message.value.integer = 0;
    const bool set = seq.send(message) == 0;
    t_message answer{};
    answer.kind = 99;
    answer.value.integer = -7;
    const bool answered = seq.record()->get_parameter(seq.record(), id, &answer) == 0;
    EXPECT_EQ(answer.parameter_id, id);
    if (!answered)
    {
        EXPECT_TRUE(answer.kind == 99 && answer.value.integer == -7) << "a refusal leaves kind and value";
    }
    return set ? (answered ? "b" : "s") : (answered ? "a" : "-");
}
} // namespace

TEST(SequencerSlotIds, EachTypeTakesAndAnswersItsOwnIdsAndRefusesTheRest)
{
    for (size_t type = 0; type < std::size(slot_id_types); ++type)
    {
        SCOPED_TRACE(slot_id_types[type].name);
        RecordModule seq(slot_id_types[type].creator, "44100 64 seq", 64);
        ASSERT_TRUE(seq.made());
        for (const SlotIdCase& c : slot_id_cases)
            EXPECT_EQ(slot_id_takes(seq, c.id), std::string(1, c.takes[type])) << "id " << c.id;
    }
}

TEST(SequencerSlotIds, MessagesWithoutANumberAreRefused)
{
    for (const SlotIdType& type : slot_id_types)
    {
        RecordModule seq(type.creator, "44100 64 seq", 64);
        for (int kind : {static_cast<int>(message_direct_value), static_cast<int>(message_empty)})
        {
            t_message message{};
            message.kind = kind;
            message.parameter_id = sequencer_tempo_coarse;
            message.value.real = 10.0f;
            EXPECT_EQ(seq.send(message), 1) << type.name << " kind " << kind;
        }
        t_message answer{};
        ASSERT_TRUE(seq.get(sequencer_tempo_coarse, answer));
        EXPECT_EQ(answer.value.integer, 119) << type.name;
    }
}

// The panel's messages and the report queue's reads reach the slots on the audio thread.
TEST(SequencerSlotIds, SetsAndReadsAllocateNothingAndTakeNoLock)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot see allocations";
    for (const SlotIdType& type : slot_id_types)
    {
        RecordModule seq(type.creator, "44100 64 seq", 64);
        // Without a sink the reports the sets make go nowhere; the fixture's own sink would allocate.
        seq.record()->sink = nullptr;
        RealtimeProbe probe;
        probe.start();
        for (const SlotIdCase& c : slot_id_cases)
        {
            t_message message{};
            message.kind = message_float;
            message.parameter_id = c.id;
            message.value.real = 1.0f;
            seq.send(message);
            t_message answer{};
            seq.record()->get_parameter(seq.record(), c.id, &answer);
        }
        probe.stop();
        EXPECT_EQ(probe.allocations(), 0u) << type.name;
        EXPECT_EQ(probe.locks(), 0u) << type.name;
    }
}
