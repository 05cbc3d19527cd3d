// The helpers plain-record types build their records and slots from: the owned record's destroy slot, the
// record with a zeroed block of its own, the capability slots of one code and the process slot of a block on
// fixed ports.
#include "modular/records/block_slots.h"
#include "modular/records/capability_slots.h"
#include "modular/records/owned_record.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct t_owned_state
{
    t_module header;
    // Its destructor leaves a word behind: the record's destroy slot must run it.
    struct t_witness
    {
        std::string* said = nullptr;
        ~t_witness()
        {
            if (said != nullptr)
                *said = "destroyed";
        }
    } witness;
    float* lines;
    void* group;
    int frames_seen;
};

t_owned_state* owned(const char* line, std::string* said)
{
    CreationLine reader(line);
    t_owned_state* self = module_new_owned_record<t_owned_state>(reader, 1, 2, "owned");
    if (self != nullptr)
        self->witness.said = said;
    return self;
}

TEST(OwnedRecord, MakesTheRecordFromTheLineAndItsDestroySlotRunsTheDestructor)
{
    std::string said;
    t_owned_state* self = owned("44100 64 first", &said);
    ASSERT_NE(self, nullptr);
    EXPECT_STREQ(self->header.name, "first");
    EXPECT_STREQ(self->header.type_name, "owned");
    EXPECT_EQ(self->header.input_count, 1);
    EXPECT_EQ(self->header.output_count, 2);
    module_free_tree(&self->header);
    EXPECT_EQ(said, "destroyed");
}

TEST(OwnedRecord, RefusedLinesMakeNoRecord)
{
    for (const char* line : {"", "0 64 rate_zero", "44100 x no_block_size", "1e9 64 rate_too_high"})
    {
        std::string said;
        EXPECT_EQ(owned(line, &said), nullptr) << line;
    }
}

TEST(OwnedRecord, ABlockOfItsOwnStartsSilentAndGoesWithTheRecord)
{
    constexpr size_t floats = 100000;
    CreationLine reader("48000 64 lines");
    auto* self =
        module_new_record_with_block<t_owned_state, &t_owned_state::lines>(reader, 0, 1, "lines", floats);
    ASSERT_NE(self, nullptr);
    ASSERT_NE(self->lines, nullptr);
    EXPECT_EQ(self->lines[0], 0.0f);
    EXPECT_EQ(self->lines[floats - 1], 0.0f);
    self->lines[floats - 1] = 1.0f;
    // The leak checker would see a block the destroy slot forgot.
    module_free_tree(&self->header);

    CreationLine refused("0 64 lines");
    EXPECT_EQ(
        (module_new_record_with_block<t_owned_state, &t_owned_state::lines>(refused, 0, 1, "lines", floats)),
        nullptr);
}

TEST(CapabilitySlots, AnswerAndKeepOnlyTheirOwnCode)
{
    std::string said;
    t_owned_state* self = owned("44100 64 capable", &said);
    ASSERT_NE(self, nullptr);
    t_module* record = &self->header;
    int group = 0;
    const auto keep = record_keep_capability_pointer<&t_owned_state::group, cpu_time_saver>;
    const auto answer = record_answer_capability<cpu_time_saver>;

    EXPECT_EQ(answer(record, cpu_time_saver), 1);
    EXPECT_EQ(answer(record, host_sync), 0);
    EXPECT_EQ(keep(record, host_sync, static_cast<void*>(&group)), 0);
    EXPECT_EQ(self->group, nullptr);
    EXPECT_EQ(keep(record, cpu_time_saver, static_cast<void*>(&group)), 1);
    EXPECT_EQ(self->group, &group);
    module_free_tree(record);
}

// Writes in_a - 2 * in_b to the first output and the frame count to the second, so that the order of the
// buffers and the frames passed show.
void difference_block(t_owned_state* self, const float* in_a, const float* in_b, float* out_difference,
                      float* out_frames, int frames)
{
    self->frames_seen = frames;
    for (int i = 0; i < frames; ++i)
    {
        out_difference[i] = in_a[i] - 2.0f * in_b[i];
        out_frames[i] = static_cast<float>(frames);
    }
}

t_module* create_difference(const char* line)
{
    CreationLine reader(line);
    t_owned_state* self = module_new_owned_record<t_owned_state>(reader, 2, 2, "difference");
    if (self == nullptr)
        return nullptr;
    self->header.process = record_block_process<t_owned_state, difference_block, block_in<2>, block_in<1>,
                                                block_out<1>, block_out<2>>;
    self->header.tick = record_block_tick<t_owned_state, difference_block, block_in<2>, block_in<1>,
                                          block_out<1>, block_out<2>>;
    self->frames_seen = -1;
    return &self->header;
}

TEST(BlockSlots, TheBlockGetsTheListedBuffersInOrder)
{
    RecordModule difference(create_difference, "44100 64 difference", 64);
    ASSERT_TRUE(difference.made());
    difference.fill(1, 1.0f);
    difference.fill(2, 5.0f);
    difference.process(16);
    EXPECT_EQ(difference.out(1)[0], 3.0f);
    EXPECT_EQ(difference.out(1)[15], 3.0f);
    EXPECT_EQ(difference.out(2)[15], 16.0f);

    difference.fill(1, 0.0f);
    difference.record()->tick(difference.record());
    EXPECT_EQ(difference.out(1)[0], 5.0f);
    EXPECT_EQ(difference.out(2)[0], 1.0f);
}

TEST(BlockSlots, NothingRunsWhileAPortHasNoBuffer)
{
    // Made but not connected: no port has a buffer yet.
    t_module* record = create_difference("44100 64 alone");
    ASSERT_NE(record, nullptr);
    record->process(record, 16);
    record->tick(record);
    EXPECT_EQ(record_state<t_owned_state>(record)->frames_seen, -1);
    module_free_tree(record);
}
} // namespace
