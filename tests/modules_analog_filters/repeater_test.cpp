#include "modules/analog_filters/repeater.h"

#include "filter_response.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr int block = 256;

// Input 1 rises through 0.5 at `trigger` (frames counted from `first`); input 2 carries its frame number.
void feed(const RecordModule& r, int first, int trigger)
{
    for (int n = 0; n < block; ++n)
    {
        r.in(1)[n] = first + n >= trigger ? 1.0f : 0.0f;
        r.in(2)[n] = static_cast<float>((first + n) % 10000) * 1e-4f;
    }
}

struct Heard
{
    std::vector<float> out1;
    std::vector<float> out2;
};

Heard play(const RecordModule& r, int first, int frames, int trigger)
{
    Heard heard;
    for (int start = first; start < first + frames; start += block)
    {
        feed(r, start, trigger);
        r.process(block);
        heard.out1.insert(heard.out1.end(), r.out(1), r.out(1) + block);
        heard.out2.insert(heard.out2.end(), r.out(2), r.out(2) + block);
    }
    return heard;
}

std::vector<float> input2(int first, int count)
{
    std::vector<float> v;
    for (int n = first; n < first + count; ++n)
        v.push_back(static_cast<float>(n % 10000) * 1e-4f);
    return v;
}
} // namespace

TEST(Repeater, OffIsATwoChannelWire)
{
    RecordModule r(create_repeater, "44100 256 r", block);
    ASSERT_TRUE(r.made());
    r.setPosition(65535, 0);
    r.setPosition(1, 1);
    const Heard heard = play(r, 0, 512, 100);
    EXPECT_EQ(heard.out2, input2(0, 512));
    EXPECT_EQ(heard.out1[99], 0.0f);
    EXPECT_EQ(heard.out1[100], 1.0f);
}

// Armed with the defaults (input 1 rising through 0.5), the trigger frame is a 2-volt marker; the window
// of 50 ms from the trigger then repeats, each pass opening with the marker.
TEST(Repeater, ArmedRisingCrossingHoldsAndRepeatsTheWindow)
{
    RecordModule r(create_repeater, "44100 256 r", block);
    r.setPosition(1, 1);
    const int trigger = 100;
    const Heard first = play(r, 0, block, trigger);
    EXPECT_EQ(first.out1[trigger], 2.0f);
    EXPECT_EQ(first.out2[trigger], 2.0f);
    EXPECT_EQ(first.out2[trigger - 1], input2(trigger - 1, 1)[0]);
    EXPECT_EQ(r.sink.under(1).size(), 1u);
    EXPECT_EQ(r.sink.under(1)[0].integer, 0);
    ASSERT_EQ(r.sink.under(8).size(), 1u);
    EXPECT_EQ(r.sink.under(8)[0].integer, 1);
    t_message answer{};
    ASSERT_TRUE(r.get(1, answer));
    EXPECT_EQ(answer.value.real, 0.0f); // the arm went back to 0

    const Heard later = play(r, block, 5120 - block, trigger);
    std::vector<float> out2 = first.out2;
    out2.insert(out2.end(), later.out2.begin(), later.out2.end());
    const int window = 2205;
    // Frame f after the trigger plays what arrived at frame f - 100, up to the window's end.
    for (int f = trigger + 1; f < trigger + window + 100; ++f)
        ASSERT_EQ(out2[static_cast<size_t>(f)], input2(f - trigger, 1)[0]) << f;
    const int pass = trigger + window + 100;
    EXPECT_EQ(out2[static_cast<size_t>(pass)], 2.0f);
    for (int i = 1; i < window; ++i)
        ASSERT_EQ(out2[static_cast<size_t>(pass + i)], input2(trigger + i, 1)[0]) << i;
    EXPECT_EQ(out2[static_cast<size_t>(pass + window)], 2.0f);
}

TEST(Repeater, WithoutSourceArmingHoldsAtOnce)
{
    RecordModule r(create_repeater, "44100 256 r", block);
    r.setPosition(2, 0);
    play(r, 0, block, 1 << 30);
    EXPECT_TRUE(r.sink.under(8).empty());
    r.setPosition(1, 1);
    const Heard held = play(r, block, block, 1 << 30);
    ASSERT_EQ(r.sink.under(8).size(), 1u);
    EXPECT_EQ(r.sink.under(8)[0].integer, 1);
    EXPECT_EQ(r.sink.under(1).size(), 1u);
    EXPECT_NE(held.out2, input2(block, block));
    // A change of source lets the inputs through again.
    r.setPosition(2, 1);
    const Heard free = play(r, 2 * block, block, 1 << 30);
    EXPECT_EQ(free.out2, input2(2 * block, block));
    ASSERT_EQ(r.sink.under(8).size(), 2u);
    EXPECT_EQ(r.sink.under(8)[1].integer, 0);
}

// Long after the last trigger the rings still record, so a window that starts 10 ms before a new trigger
// shows the frames that came in just before it.
TEST(Repeater, AWindowBeforeTheTriggerShowsWhatCameBefore)
{
    RecordModule r(create_repeater, "44100 256 r", block);
    r.setValue(7, -0.01f); // 441 frames before the trigger
    const int first = 156 * block;
    const int trigger = first + 114;
    play(r, 0, first, trigger);
    r.setPosition(1, 1);
    const Heard triggered = play(r, first, block, trigger);
    EXPECT_EQ(triggered.out2[114], 2.0f);
    // The next block plays the new window from its start: the marker, then the frames from 440 before
    // the trigger on.
    const Heard next = play(r, first + block, block, trigger);
    EXPECT_EQ(next.out2[0], 2.0f);
    for (int k = 1; k < block; ++k)
        ASSERT_EQ(next.out2[static_cast<size_t>(k)], input2(trigger - 441 + k, 1)[0]) << k;
}

TEST(Repeater, SettingsAreParametersOfTheRecord)
{
    RecordModule r(create_repeater, "44100 256 r", block);
    EXPECT_EQ(r.saved(""),
              " on_off 1\n arm 0\n source 2\n level 0.5\n level_inv 0\n slope 1\n length 0.05\n offset 0\n");
    r.load("source 1 slope 0 level 0.25 }");
    // Falling through 0.25 on input 2.
    r.setPosition(1, 1);
    for (int n = 0; n < block; ++n)
    {
        r.in(1)[n] = 0.0f;
        r.in(2)[n] = n < 10 ? 1.0f : 0.0f;
    }
    r.process(block);
    EXPECT_EQ(r.out(1)[10], 2.0f);
    EXPECT_EQ(r.out(1)[9], 0.0f);
}

// Lengths and offsets set directly far past their ranges still keep every position inside the rings.
TEST(Repeater, DirectValuesFarOutOfRangeStayInsideTheRings)
{
    for (float value : {1e9f, -1e9f, 3.0f})
    {
        RecordModule r(create_repeater, "44100 256 r", block);
        r.setValue(6, value);
        r.setValue(7, value);
        r.setPosition(1, 1);
        const Heard h = play(r, 0, 40 * block, 30);
        EXPECT_TRUE(all_clean(h.out1));
        EXPECT_TRUE(all_clean(h.out2));
    }
}
