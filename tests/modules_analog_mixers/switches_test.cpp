/*
 * Drives the on/off switches of one to four channels, the selector, the inverter and the
 * sample-and-hold through a RecordModule, which plays the host. A test sets inputs with fill or
 * feed, changes parameters by message, position or patch text, then runs frames and compares
 * output samples. State carries over from one run to the next, so the order of calls within a test
 * matters: a second run continues a ramp or a held value where the first left it. Answers to get,
 * reports gathered in the sink and saved text are checked beside the sound, since these can differ
 * from the gain being applied.
 */
#include "modules/analog_mixers/switches.h"

#include "modular/records/message.h"
#include "modular/records/module.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Length in samples of a switch's glide. Frame i after a switch-on has made i + 1 steps, so full
// gain is reached at index 3999, not 4000.
constexpr int switches_ramp = 4000;

// The get answer for `id`, or -1 when the module gives none.
int switches_answered(const RecordModule& module, int id)
{
    t_message reply{};
    // A refused get becomes -1, which cannot be confused with the answers of 0 and up that these
    // tests expect.
    if (!module.get(id, reply))
        return -1;
    EXPECT_EQ(reply.kind, message_int);
    return reply.value.integer;
}

t_message float_message(int id, float value)
{
    t_message message{};
    message.kind = message_float;
    message.parameter_id = id;
    message.value.real = value;
    return message;
}
} // namespace

TEST(OnOff, SwitchesOnAlongARampAndThenPassesItsInput)
{
    RecordModule on_off(create_on_off, "44100 1024 sw", 1024);
    ASSERT_TRUE(on_off.made());
    on_off.fill(1, 0.5f);
    // The input is already 0.5 here, so exact zeros show that a new switch starts off, with no
    // glide from an open state.
    EXPECT_EQ(on_off.run(1, 16), std::vector<float>(16, 0.0f));

    on_off.setPosition(1, 1);
    // These 5024 frames are longer than one block of 1024, so the glide has to carry on across
    // block boundaries.
    const std::vector<float> out = on_off.run(1, switches_ramp + 1024);
    // With an input of 0.5 the expected values are 0.000125 at frame 0, 0.125 at frame 999 and
    // 0.250125 at frame 2000.
    for (int i : {0, 999, 2000})
        EXPECT_NEAR(out[i], 0.5f * (i + 1) / switches_ramp, 2e-5f) << i;
    // Frame 3998 is one step short of the end, at about 0.499875. From frame 3999 on the
    // comparison is exact, so the glide must land on full gain without leftover rounding error.
    EXPECT_LT(out[switches_ramp - 2], 0.5f);
    for (int i = switches_ramp - 1; i < switches_ramp + 1024; ++i)
        ASSERT_EQ(out[i], 0.5f) << i;
}

TEST(OnOff, SwitchedOffMidRampItFallsFromWhereItStood)
{
    RecordModule on_off(create_on_off, "44100 1000 sw", 1000);
    on_off.fill(1, 1.0f);
    on_off.setPosition(1, 1);
    // The input is 1, so the output reads as the gain itself: 1000 of 4000 steps give 0.25.
    const float reached = on_off.run(1, 1000).back();
    EXPECT_NEAR(reached, 0.25f, 1e-5f);
    on_off.setPosition(1, 0);
    const std::vector<float> out = on_off.run(1, switches_ramp + 1000);
    // The fall takes the full 4000 samples whatever level it starts from, so its step is 0.25 /
    // 4000 and not 1 / 4000. After 2000 steps, at index 1999, half of the reached gain is left.
    EXPECT_NEAR(out[0], reached - reached / switches_ramp, 1e-6f);
    EXPECT_NEAR(out[1999], reached / 2, 2e-5f);
    EXPECT_GT(out[switches_ramp - 2], 0.0f);
    for (int i = switches_ramp - 1; i < switches_ramp + 1000; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(OnOff, AFloatMessageIsTruncatedAndTheDisplayIsReportedEvenUnexported)
{
    RecordModule on_off(create_on_off, "44100 1024 sw");
    // Truncation makes 1.5 a 1, and the 0.9 sent below a 0; rounding would turn that second
    // message into a switch-on.
    on_off.send(float_message(1, 1.5f));
    EXPECT_EQ(switches_answered(on_off, 1), 1);
    EXPECT_EQ(switches_answered(on_off, 2), 1);
    on_off.send(float_message(1, 0.9f));
    EXPECT_EQ(switches_answered(on_off, 1), 0);
    // Each switch message reports the display id 2 alone. The switch's own id 1 is not reported,
    // as this record was not exported.
    ASSERT_EQ(on_off.sink.ids(), (std::vector<int>{2, 2}));
    EXPECT_EQ(on_off.sink.reports[0].integer, 1);
    EXPECT_EQ(on_off.sink.reports[1].integer, 0);
    // The display id is shown, not set; a direct value is no switch message.
    on_off.setPosition(2, 1);
    on_off.setValue(1, 1.0f);
    EXPECT_EQ(switches_answered(on_off, 1), 0);
    EXPECT_EQ(switches_answered(on_off, 3), -1);
}

// A standing switch passes its input from a gain of 0.1 up; its get answers 1 only above 0.1.
TEST(OnOff, ALoadedGainGatesAtTheThreshold)
{
    struct Case
    {
        const char* value;
        bool passes;
        int answer;
    };
    for (const Case& c : {Case{"0.5", true, 1}, Case{"0.1", true, 0}, Case{"0.0999", false, 0}})
    {
        SCOPED_TRACE(c.value);
        RecordModule on_off(create_on_off, "44100 1024 sw");
        on_off.fill(1, 0.75f);
        on_off.load(std::string("  on_off ") + c.value + "\n}\n");
        // A single frame is enough because a loaded gain does not glide. The gain acts as a gate
        // and not as a factor: 0.5 lets 0.75 through whole, where a product would be 0.375.
        EXPECT_EQ(on_off.run(1, 1)[0], c.passes ? 0.75f : 0.0f);
        EXPECT_EQ(switches_answered(on_off, 1), c.answer);
        // The text keeps the loaded number itself, not the 0 or 1 that get answers.
        EXPECT_EQ(on_off.saved(""), std::string(" on_off       ") + c.value + "\n");
    }
}

TEST(OnOff, EveryChannelSwitchesOnItsOwnAndShowsItsDisplay)
{
    struct Case
    {
        ModuleCreator creator;
        int channels;
        std::vector<int> displays;
    };
    // Display ids do not simply follow the last switch: two channels show on 3 and 4, while three
    // and four channels both start their displays at 5.
    for (const Case& c : {Case{create_on_off2, 2, {3, 4}}, Case{create_on_off3, 3, {5, 6, 7}},
                          Case{create_on_off4, 4, {5, 6, 7, 8}}})
    {
        SCOPED_TRACE(c.channels);
        RecordModule on_off(c.creator, "44100 1024 sw");
        for (int k = 1; k <= c.channels; ++k)
            on_off.fill(k, 1.0f);
        on_off.setPosition(2, 1);
        on_off.run(1, switches_ramp);
        // Index, within the last block, of the 4000th frame, where the glide ends. With blocks of
        // 1024 it is 3999 - 3 * 1024 = 927.
        const int last = (switches_ramp - 1) % on_off.block();
        for (int k = 1; k <= c.channels; ++k)
            EXPECT_EQ(on_off.out(k)[last], k == 2 ? 1.0f : 0.0f) << k;
        // Only the channel that was switched reports; its neighbours stay silent.
        EXPECT_EQ(on_off.sink.ids(), std::vector<int>{c.displays[1]});
        for (int k = 1; k <= c.channels; ++k)
        {
            EXPECT_EQ(switches_answered(on_off, k), k == 2 ? 1 : 0);
            EXPECT_EQ(switches_answered(on_off, c.displays[k - 1]), k == 2 ? 1 : 0);
        }
        EXPECT_EQ(switches_answered(on_off, c.displays.back() + 1), -1);
    }
    // Between the switches and the displays of three channels lies an id with no meaning.
    RecordModule three(create_on_off3, "44100 1024 sw");
    EXPECT_EQ(switches_answered(three, 4), -1);
}

TEST(OnOffPatchText, ChannelKeysHaveTheirFixedWidthsAndRoundTrip)
{
    RecordModule on_off(create_on_off4, "44100 1024 sw");
    on_off.setPosition(1, 1);
    on_off.setPosition(3, 1);
    // Each key is padded to twelve columns, so the longer on_off2 gets one space fewer than
    // on_off. The single switch differs: it puts a space before its key and pads it to thirteen.
    EXPECT_EQ(on_off.saved("  "), "  on_off      1\n  on_off2     0\n  on_off3     1\n  on_off4     0\n");
    EXPECT_EQ(saved_after_round_trip(on_off, create_on_off4, "44100 1024 sw"), on_off.saved());
    RecordModule two(create_on_off2, "44100 1024 sw");
    EXPECT_EQ(two.saved(""), "on_off      0\non_off2     0\n");
}

TEST(OnOffPatchText, NamedValuesTakeEffectAtOnce)
{
    RecordModule on_off(create_on_off3, "44100 1024 sw");
    for (int k = 1; k <= 3; ++k)
        on_off.fill(k, 1.0f);
    // The keys come out of channel order, and on_off4 names a channel that this module lacks. It
    // must be passed over without disturbing on_off after it, whose 0.5 opens channel 1 fully.
    on_off.load("on_off3 1 on_off4 1 on_off 0.5\n}\n");
    on_off.process(1);
    EXPECT_EQ(on_off.out(1)[0], 1.0f);
    EXPECT_EQ(on_off.out(2)[0], 0.0f);
    EXPECT_EQ(on_off.out(3)[0], 1.0f);
}

TEST(OnOffPatchText, PositionalValuesAreTakenAtOnceByTwoChannelsAndGlideForMore)
{
    RecordModule two(create_on_off2, "44100 1024 sw");
    two.fill(1, 1.0f);
    two.fill(2, 1.0f);
    // Values without keys go to the channels in order.
    two.load("1 0\n}\n");
    two.process(1);
    EXPECT_EQ(two.out(1)[0], 1.0f);
    EXPECT_EQ(two.out(2)[0], 0.0f);

    RecordModule three(create_on_off3, "44100 1024 sw");
    for (int k = 1; k <= 3; ++k)
        three.fill(k, 1.0f);
    three.load("1 0 1\n}\n");
    three.process(1);
    // One step of the glide is 1 / 4000. The same kind of text opened the two-channel switch fully
    // in its first frame, so the two paths must not be merged.
    EXPECT_NEAR(three.out(1)[0], 1.0f / switches_ramp, 1e-9f);
    EXPECT_EQ(three.out(2)[0], 0.0f);
    EXPECT_NEAR(three.out(3)[0], 1.0f / switches_ramp, 1e-9f);
    // With the frame already processed this makes 4000 steps. The last frame of this run has index
    // 3998, hence the ramp length minus 2 below.
    three.run(1, switches_ramp - 1);
    EXPECT_EQ(three.out(3)[(switches_ramp - 2) % three.block()], 1.0f);

    // A block that ends inside a group leaves the channels it does not reach.
    RecordModule four(create_on_off4, "44100 1024 sw");
    four.load("1 1 1 1 0 0\n}\n");
    // The first four values switch the channels on; the two left over start again at channel 1.
    // Channels 1 and 2 end at 0, and channel 3 keeps its 1.
    EXPECT_EQ(switches_answered(four, 1), 0);
    EXPECT_EQ(switches_answered(four, 3), 1);
}

TEST(OnOffPatchText, AnExportedSwitchReportsSwitchesAndDisplaysAfterALoad)
{
    struct Case
    {
        ModuleCreator creator;
        std::vector<int> ids;
    };
    for (const Case& c :
         {Case{create_on_off, {1, 2}}, Case{create_on_off2, {1, 2, 3, 4}},
          Case{create_on_off3, {1, 2, 3, 5, 6, 7}}, Case{create_on_off4, {1, 2, 3, 4, 5, 6, 7, 8}}})
    {
        RecordModule quiet(c.creator, "44100 1024 sw");
        // Without an export a load reports nothing, although a switch message would report its
        // display even then.
        quiet.load("on_off 1\n}\n");
        EXPECT_TRUE(quiet.sink.reports.empty());
        RecordModule on_off(c.creator, "44100 1024 sw");
        on_off.readPatch(on_off.patch());
        EXPECT_EQ(on_off.sink.ids(), c.ids);
    }
}

TEST(Selector, IsTypedByItsInputCountAndCopiesTheSelectedInput)
{
    RecordModule selector(create_selector, "44100 1024 3 sel");
    ASSERT_TRUE(selector.made());
    EXPECT_STREQ(selector.record()->type_name, "selector3");
    EXPECT_EQ(selector.record()->input_count, 3);
    // Input k carries k and then 10k, so the output tells both which input was copied and that the
    // second frame came from it too.
    for (int k = 1; k <= 3; ++k)
        selector.feed(k, {float(k), float(10 * k)});
    struct Case
    {
        t_message message;
        float first;
        int answer;
    };
    t_message seven{};
    seven.kind = message_int;
    seven.parameter_id = 1;
    seven.value.integer = 7;
    t_message below = seven;
    below.value.integer = -2;
    // The index counts from 0 while inputs count from 1. With three inputs, 7 is held to index 2
    // (input 3), -2 to index 0 (input 1), and 1.9 truncates to index 1 (input 2).
    for (const Case& c : {Case{seven, 3.0f, 2}, Case{below, 1.0f, 0}, Case{float_message(1, 1.9f), 2.0f, 1}})
    {
        selector.send(c.message);
        EXPECT_EQ(selector.run(1, 2), (std::vector<float>{c.first, 10 * c.first}));
        EXPECT_EQ(switches_answered(selector, 1), c.answer);
    }
    // The single-frame handler must use the same index as the block handler; the last message left
    // it at 1, so input 2 is heard.
    selector.record()->tick(selector.record());
    EXPECT_EQ(selector.out(1)[0], 2.0f);
    EXPECT_EQ(switches_answered(selector, 2), -1);
}

TEST(Selector, SavesItsIndexAndHoldsALoadedOneToItsInputs)
{
    RecordModule selector(create_selector, "44100 1024 4 sel");
    selector.setPosition(1, 2);
    EXPECT_EQ(selector.saved("  "), "   state      2\n");
    EXPECT_EQ(saved_after_round_trip(selector, create_selector, "44100 1024 4 sel"), selector.saved());
    selector.exportRecord();
    // With four inputs the highest index is 3, so 9 becomes 3, and -4 further down becomes 0.
    // Unheld, either would select an input that does not exist.
    selector.load("state 9\n}\n");
    EXPECT_EQ(switches_answered(selector, 1), 3);
    EXPECT_EQ(selector.sink.ids(), std::vector<int>{1});
    selector.load("state -4\n}\n");
    EXPECT_EQ(switches_answered(selector, 1), 0);
}

TEST(Inverter, FlipsTheSignBit)
{
    RecordModule inverter(create_inverter, "44100 1024 inv");
    ASSERT_TRUE(inverter.made());
    inverter.feed(1, {0.0f, 1.0f, -0.25f});
    const std::vector<float> out = inverter.run(1, 3);
    // Negative zero compares equal to zero, so an equality check would pass even if the sign were
    // left alone.
    EXPECT_TRUE(std::signbit(out[0]));
    EXPECT_EQ(out[1], -1.0f);
    EXPECT_EQ(out[2], 0.25f);
    EXPECT_EQ(inverter.saved(), "");
}

TEST(Hold, SamplesOnTheGatesRiseAndHoldsWhileItStaysHigh)
{
    RecordModule hold(create_hold, "44100 1024 sh");
    ASSERT_TRUE(hold.made());
    // Gate: high, high, 0.1 (still high enough to hold), low, exactly 0.1 (no new sample), high.
    hold.feed(1, {1.0f, 1.0f, 0.1f, 0.0f, 0.1f, 0.5f, 0.5f});
    hold.feed(2, {7.0f, 8.0f, 9.0f, 10.0f, 11.0f, 12.0f, 13.0f});
    // Input 2 differs in every frame, so sampling at a wrong moment would show. The 7 outlasts the
    // low gate at frame 3, and the next sample is taken at frame 5.
    EXPECT_EQ(hold.run(1, 7), (std::vector<float>{7.0f, 7.0f, 7.0f, 7.0f, 7.0f, 12.0f, 12.0f}));
}

TEST(Hold, TheHoldParameterSamplesTheNextFrameAndHoldsUntilReleased)
{
    RecordModule hold(create_hold, "44100 1024 sh");
    // With the gate input silent, only the hold parameter can cause a sample to be taken.
    hold.fill(1, 0.0f);
    hold.feed(2, {3.0f, 4.0f, 5.0f});
    EXPECT_EQ(switches_answered(hold, 1), 0);
    hold.send(float_message(1, 2.5f));
    EXPECT_EQ(switches_answered(hold, 1), 1);
    EXPECT_EQ(hold.run(1, 3), (std::vector<float>{3.0f, 3.0f, 3.0f}));
    hold.setPosition(1, 0);
    EXPECT_EQ(switches_answered(hold, 1), 0);
    hold.feed(1, {0.0f, 1.0f});
    hold.feed(2, {6.0f, 7.0f});
    // Releasing the parameter keeps the old 3 until something triggers again; the gate's rise in
    // the second frame then samples 7.
    EXPECT_EQ(hold.run(1, 2), (std::vector<float>{3.0f, 7.0f}));
    EXPECT_EQ(switches_answered(hold, 2), -1);
}

TEST(Hold, KeepsNoPatchText)
{
    RecordModule hold(create_hold, "44100 1024 sh");
    hold.setPosition(1, 1);
    EXPECT_EQ(hold.saved(), "");
    hold.exportRecord();
    // The text asks for hold 0, yet the hold stays at 1 and nothing is reported even though the
    // record is exported.
    hold.load("hold 0 other 1\n}\n");
    EXPECT_EQ(switches_answered(hold, 1), 1);
    EXPECT_TRUE(hold.sink.reports.empty());
}
