/*
 * Exercises the templates that build a record at the rate its creation line names and those that
 * serve as its slots. A small state with a record header counts frames, keeps a pointer and
 * reports its own destruction, so a test can call a slot through the header and read the effect in
 * the state. RatedRecord holds one such record for the length of a scope and frees its tree on
 * exit.
 */
#include "modular/records/module.h"
#include "modular/records/record_at_rate.h"
#include "modular/records/capability_slots.h"
#include "modular/records/record_slots.h"
#include "modular/records/record_creation.h"

#include <gtest/gtest.h>

namespace
{
struct t_rated
{
    t_module header;
    float sampling_rate;
    int frames_seen;
    int calls;
    void* taken;
    // Points at a counter the test owns; the destructor leaves a null one alone.
    int* destroyed;

    ~t_rated()
    {
        if (destroyed != nullptr)
            ++*destroyed;
    }
};

constexpr auto rated_of = record_state<t_rated>;

void count_frames(t_module* record, int frames)
{
    // Adds up instead of storing, so a block and a tick both leave their mark in the total.
    rated_of(record)->frames_seen += frames;
    ++rated_of(record)->calls;
}

int take_pointer(t_module* record, void* pointer)
{
    rated_of(record)->taken = pointer;
    // Neither 0 nor 1, so a test can tell this result passed through from a plain yes or no.
    return 7;
}

struct RatedRecord
{
    explicit RatedRecord(const char* line)
    {
        CreationLine creation(line);
        // Stays null when the line is refused, which is why the destructor checks before it frees.
        self = module_new_record_at_rate<t_rated>(creation, 1, 1, "rated");
    }
    ~RatedRecord()
    {
        if (self != nullptr)
            module_free_tree(&self->header);
    }
    // A copy would free the same tree a second time.
    RatedRecord(const RatedRecord&) = delete;
    RatedRecord& operator=(const RatedRecord&) = delete;

    t_rated* self = nullptr;
};
} // namespace

TEST(RecordSlots, ARecordAtRateKeepsTheLinesRateAndNameAndARefusedLineMakesNone)
{
    RatedRecord made("48000 256 first");
    ASSERT_NE(made.self, nullptr);
    EXPECT_EQ(made.self->sampling_rate, 48000.0f);
    EXPECT_STREQ(made.self->header.name, "first");
    EXPECT_STREQ(made.self->header.type_name, "rated");
    EXPECT_EQ(record_view<t_rated>(&made.self->header), made.self);

    for (const char* refused : {"0 256 zero", "-44100 256 negative", "44100 x name", ""})
        EXPECT_EQ(RatedRecord(refused).self, nullptr) << refused;

    // A type with no fields of its own passes the line itself.
    t_rated* direct = module_new_record_at_rate<t_rated>("22050 64 direct", 0, 1, "rated");
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->sampling_rate, 22050.0f);
    EXPECT_STREQ(direct->header.name, "direct");
    module_free_tree(&direct->header);
    EXPECT_EQ(module_new_record_at_rate<t_rated>(static_cast<const char*>(nullptr), 0, 1, "rated"), nullptr);
}

TEST(RecordSlots, TheRateSlotsKeepANewRateAndOnlyThePositiveOneRefusesTheRest)
{
    struct Case
    {
        int rate;
        float kept;
        float kept_positive;
    };
    // A rate of 0 shows the difference: the plain slot stores 0, while the positive one leaves the
    // 44100 from the creation line in place.
    for (const Case& c : {Case{96000, 96000.0f, 96000.0f}, Case{1, 1.0f, 1.0f}, Case{0, 0.0f, 44100.0f},
                          Case{-48000, -48000.0f, 44100.0f}})
    {
        RatedRecord any("44100 256 any");
        RatedRecord positive("44100 256 positive");
        ASSERT_NE(any.self, nullptr);
        ASSERT_NE(positive.self, nullptr);
        record_keep_rate<t_rated, &t_rated::sampling_rate>(&any.self->header, c.rate);
        record_keep_positive_rate<t_rated, &t_rated::sampling_rate>(&positive.self->header, c.rate);
        EXPECT_EQ(any.self->sampling_rate, c.kept) << c.rate;
        EXPECT_EQ(positive.self->sampling_rate, c.kept_positive) << c.rate;
    }
}

TEST(RecordSlots, AnInstalledProcessRunsBlocksAndItsTickOneFrame)
{
    RatedRecord made("44100 256 p");
    ASSERT_NE(made.self, nullptr);
    t_module* record = &made.self->header;
    record_install_process<count_frames>(record);
    record->process(record, 64);
    // A tick counts as a block of one frame, so 64 + 1 gives 65 frames over two calls.
    record->tick(record);
    EXPECT_EQ(made.self->calls, 2);
    EXPECT_EQ(made.self->frames_seen, 65);
}

TEST(RecordSlots, TheCapabilitySlotsAnswerTheirOwnCodeOnly)
{
    RatedRecord made("44100 256 c");
    ASSERT_NE(made.self, nullptr);
    t_module* record = &made.self->header;
    int target = 0;
    EXPECT_EQ(record_answer_capability<host_sync>(record, host_sync), 1);
    EXPECT_EQ(record_answer_capability<host_sync>(record, master_filter), 0);
    // The outer parentheses keep the commas between template arguments from splitting the macro's
    // arguments. A foreign code gets 0 without reaching take_pointer, so the pointer stays null.
    EXPECT_EQ((record_take_capability<host_sync, void, take_pointer>(record, master_filter, &target)), 0);
    EXPECT_EQ(made.self->taken, nullptr);
    EXPECT_EQ((record_take_capability<host_sync, void, take_pointer>(record, host_sync, &target)), 7);
    EXPECT_EQ(made.self->taken, &target);
}

TEST(RecordSlots, TheDestroySlotRunsTheStatesDestructorOnce)
{
    int destroyed = 0;
    {
        RatedRecord made("44100 256 d");
        ASSERT_NE(made.self, nullptr);
        made.self->destroyed = &destroyed;
        // Must be set before the inner scope closes, since freeing the tree there calls this slot.
        // The counter is declared outside that scope so that it outlives the record.
        made.self->header.destroy = record_destroy_state<t_rated>;
    }
    EXPECT_EQ(destroyed, 1);
}
