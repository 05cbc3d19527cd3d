/*
 * Drives the gain, linear gain, volume, plus and panpot modules through real records and compares
 * their samples, answers, reports and saved text with worked values. A test makes a RecordModule
 * from a creator and a creation line, fills input ports, sends messages or patch text, runs blocks
 * or single ticks, and reads the output. Gains, ramps and countdowns live in the record between
 * calls, so the order of messages and runs decides the expected sample. Ramps are judged loosely
 * on the way and in many places exactly at their end, which is why the helper formulas use float
 * arithmetic throughout.
 */
#include "modules/analog_mixers/gains.h"

#include "modular/records/message.h"
#include "modular/records/module.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Blocks add this to their sum or product. It shows near zero only: 0.5f + 1e-22f rounds back to
// 0.5f, while a silent channel reads exactly 1e-22f.
constexpr float guard = 1e-22f;
// Samples a gain takes to reach its target: the sample at index ramp - 1 is the first to stand on
// it.
constexpr int ramp = 4000;

// 2 x (v/127)^2, as the square law of the gains writes it.
float square_law(float v)
{
    // The factor is 2 / 16129, so 127 gives about 2, 90 gives 1.0044 and 64 gives 0.5079. Exact
    // comparisons depend on this result, so regrouping the product could shift the last bit and
    // break them.
    return v * v * 0.00012400025f;
}

// The pan law, P(x) = (20.785267 x^2 + 10.392633) x - 31.177902 x^2, in float.
float pan(float x)
{
    // P(0) is 0, which makes a side fully silent, P(0.125) is about 0.8525 and P(0.25) about
    // 0.9743. Keep the grouping and the float literals, since settled panpot samples are compared
    // with this bit for bit.
    return (20.785267f * x * x + 10.392633f) * x - 31.177902f * x * x;
}

// Fetches a position answered as an integer and checks that the reply carries the id asked for.
// The checks are EXPECTs because an ASSERT cannot be used in a function that returns a value. It
// does not suit volume, which answers with a float.
int answered(const RecordModule& module, int id)
{
    t_message reply{};
    EXPECT_TRUE(module.get(id, reply)) << id;
    EXPECT_EQ(reply.kind, message_int);
    EXPECT_EQ(reply.parameter_id, id);
    return reply.value.integer;
}
} // namespace

TEST(Gain, StartsSilentAndRampsToTheSquareLawOverItsLengthInSamples)
{
    RecordModule gain(create_gain, "44100 1024 g", 1024);
    ASSERT_TRUE(gain.made());
    // With an input of 0.5 the output shows half the gain, so a missing multiplication by the
    // input would be noticed.
    gain.fill(1, 0.5f);
    for (float sample : gain.run(1, 1024))
        ASSERT_EQ(sample, guard);

    gain.setPosition(1, 127);
    const float target = square_law(127.0f);
    EXPECT_NEAR(target, 2.0f, 1e-5f);
    // Answers the target at once, while the ramp has only begun.
    EXPECT_EQ(answered(gain, 1), 127);
    // The extra 100 samples show that the gain stays on its target once the ramp has ended.
    const std::vector<float> out = gain.run(1, ramp + 100);
    // Sample i already carries i + 1 steps: at 999 the gain is 1000 x 2 / 4000 = 0.5, and the
    // input halves it to 0.25. The tolerance leaves room for rounding on the way.
    for (int i : {0, 999, 1999, 3998})
        EXPECT_NEAR(out[i], (i + 1) * (target / ramp) * 0.5f, 1e-4f) << i;
    EXPECT_LT(out[ramp - 2], target * 0.5f);
    // From here the match is exact, so the last step has to land on the target itself. A sum of
    // 4000 rounded steps could end a few bits beside it.
    for (int i = ramp - 1; i < ramp + 100; ++i)
        ASSERT_EQ(out[i], target * 0.5f + guard) << i;
}

// A position may arrive as an integer or a float, yet the answer is an integer both times. It
// follows from the target, so it is right before any sample has run.
TEST(Gain, AnswersThePositionOfItsTarget)
{
    RecordModule gain(create_gain, "44100 1024 g");
    struct Case
    {
        t_message message;
        float target;
        int position;
    };
    t_message at90{};
    at90.kind = message_int;
    at90.parameter_id = 1;
    at90.value.integer = 90;
    t_message float64{};
    float64.kind = message_float;
    float64.parameter_id = 1;
    float64.value.real = 64.0f;
    for (const Case& c : {Case{at90, 1.0044f, 90}, Case{float64, 0.5079f, 64}})
    {
        gain.send(c.message);
        EXPECT_EQ(answered(gain, 1), c.position);
        gain.fill(1, 1.0f);
        EXPECT_NEAR(gain.run(1, ramp).back(), c.target, 1e-4f);
    }
    // Id 2 puts the gain at unity and is not answered.
    gain.setPosition(2, 5);
    // The 5 sent with id 2 has no effect on the result: the gain ends at 1 whatever position comes
    // along.
    EXPECT_EQ(gain.run(1, ramp).back(), 1.0f + guard);
    t_message reply{};
    reply.value.integer = 99;
    EXPECT_FALSE(gain.get(2, reply));
    // Set to 99 again so that the 0 expected below must have been written by the direct call to
    // the record's handler, which returns 1 for an id it does not answer.
    reply.value.integer = 99;
    EXPECT_EQ(gain.record()->get_parameter(gain.record(), 2, &reply), 1);
    EXPECT_EQ(reply.value.integer, 0);
}

// The first message has a known id but the wrong kind, the other two the right kind but ids
// outside 1 and 2. The run lasts a whole ramp, so a glide started by any of them would have
// arrived by its last sample.
TEST(Gain, AMessageOfAnotherKindOrIdChangesNothing)
{
    RecordModule gain(create_gain, "44100 1024 g");
    gain.fill(1, 1.0f);
    EXPECT_EQ(gain.setValue(1, 100.0f), 0);
    EXPECT_EQ(gain.setPosition(3, 127), 0);
    EXPECT_EQ(gain.setPosition(0, 127), 0);
    EXPECT_EQ(gain.run(1, ramp).back(), guard);
}

// The second 127 comes after the ramp has ended, so the very first sample must still be at full
// gain. A ramp begun again from silence would start near 2 / 4000 = 0.0005.
TEST(Gain, SettingTheCurrentGainAgainLeavesItStanding)
{
    RecordModule gain(create_gain, "44100 1024 g");
    gain.fill(1, 1.0f);
    gain.setPosition(1, 127);
    gain.run(1, ramp);
    gain.setPosition(1, 127);
    for (float sample : gain.run(1, 64))
        ASSERT_EQ(sample, square_law(127.0f) + guard);
}

// Ids go in pairs: channel n takes its position under 2n - 1 and unity under 2n. So id 4 sets
// channel 2 to unity, and id 7 moves channel 4.
TEST(Gain, EachChannelOfAMultiChannelGainHasItsOwnRamp)
{
    RecordModule gain(create_gain2, "44100 1024 g");
    gain.fill(1, 1.0f);
    gain.fill(2, 1.0f);
    gain.setPosition(4, 0);
    const std::vector<float> first = gain.run(1, ramp);
    // The output buffers hold the last block alone, and the run may end partway through it. With
    // blocks of 1024, 4000 % 1024 = 928 samples are current, and back() is then the last one
    // computed.
    const std::vector<float> second = gain.output(2, ramp % gain.block());
    EXPECT_EQ(first.back(), guard);
    EXPECT_EQ(second.back(), 1.0f + guard);

    gain.setPosition(3, 127);
    EXPECT_EQ(answered(gain, 3), 127);
    EXPECT_EQ(answered(gain, 1), 0);
    t_message reply{};
    // Id 4 is a valid unity message but has no answer; id 5 would belong to a third channel, which
    // this module lacks.
    EXPECT_FALSE(gain.get(4, reply));
    EXPECT_FALSE(gain.get(5, reply));

    RecordModule four(create_gain4, "44100 1024 g");
    four.setPosition(7, 127);
    EXPECT_EQ(answered(four, 7), 127);
    four.fill(4, 1.0f);
    four.run(4, ramp);
    EXPECT_EQ(four.out(4)[(ramp - 1) % four.block()], square_law(127.0f) + guard);
    EXPECT_EQ(four.out(3)[0], guard);
}

// Ids 2 and 6 set channels 1 and 3 to unity, and the text holds the resulting amplitude, not a
// position. Key and padding together take 13 characters, so the values line up with or without a
// channel digit.
TEST(GainPatchText, KeysHaveTheirFixedWidths)
{
    RecordModule gain(create_gain3, "44100 1024 g");
    gain.setPosition(2, 1);
    gain.setPosition(6, 1);
    EXPECT_EQ(gain.saved("  "), "  amplitude    1\n  amplitude2   0\n  amplitude3   1\n");
    RecordModule one(create_gain, "44100 1024 g");
    EXPECT_EQ(one.saved(""), "amplitude    0\n");
    EXPECT_EQ(saved_after_round_trip(gain, create_gain3, "44100 1024 g"), gain.saved());
}

// The same 0.5 arrives in two ways: after a key it is in force at the first sample, without one it
// is the target of a full ramp whose first step is 0.5 / 4000 = 0.000125.
TEST(GainPatchText, NamedValuesJumpAndBareValuesGlide)
{
    RecordModule named(create_gain, "44100 1024 g");
    named.fill(1, 1.0f);
    named.load("amplitude 0.5\n}\n");
    EXPECT_EQ(named.run(1, 1)[0], 0.5f + guard);

    RecordModule bare(create_gain, "44100 1024 g");
    bare.fill(1, 1.0f);
    bare.load("  0.5\n}\n");
    const std::vector<float> out = bare.run(1, ramp);
    EXPECT_NEAR(out[0], 0.5f / ramp, 1e-7f);
    EXPECT_LT(out[ramp - 2], 0.5f);
    EXPECT_EQ(out[ramp - 1], 0.5f + guard);
}

// The closing brace ends the settings. Had loading read on, the amplitude3 9 behind it would put
// channel 3 at 9 instead of 0.75.
TEST(GainPatchText, BareValuesGoToTheChannelsInTurnAndStopAtTheBlockEnd)
{
    RecordModule gain(create_gain3, "44100 1024 g");
    for (int port = 1; port <= 3; ++port)
        gain.fill(port, 1.0f);
    // Four values: the fourth begins the next group, for channel 1; channel 3 of that group never comes.
    gain.load("0.25 0.5 0.75 1\n}\namplitude3 9\n");
    // Bare values glide, so a whole ramp must pass before the targets can be read. Channel 1 was
    // given 0.25 and then 1 before any sample ran, and ends on the later one.
    gain.run(1, ramp);
    const int last = (ramp - 1) % gain.block();
    EXPECT_EQ(gain.out(1)[last], 1.0f + guard);
    EXPECT_EQ(gain.out(2)[last], 0.5f + guard);
    EXPECT_EQ(gain.out(3)[last], 0.75f + guard);
}

// Reports go out only from an exported record. They then cover all four channels, although the
// text names just the second and also holds an unknown key.
TEST(GainPatchText, AnExportedGainReportsEveryOddIdAfterALoad)
{
    RecordModule quiet(create_gain4, "44100 1024 g");
    quiet.load("amplitude 1\n}\n");
    EXPECT_TRUE(quiet.sink.reports.empty());

    RecordModule gain(create_gain4, "44100 1024 g");
    gain.exportRecord();
    gain.load("amplitude2 1 unknown 3\n}\n");
    EXPECT_EQ(gain.sink.ids(), (std::vector<int>{1, 3, 5, 7}));
    // Index 1 is id 3, the second channel. Amplitude 1 lies at the square root of 1 / 0.000124,
    // about 89.8, and is reported as 90.
    EXPECT_EQ(gain.sink.reports[1].integer, 90);
    gain.sink.clear();
    gain.readPatch(gain.patch());
    EXPECT_EQ(gain.sink.ids(), (std::vector<int>{1, 3, 5, 7}));
}

// The gain is lower bound + position x range / 128. Position 127 on 0 to 1 gives 127 / 128 =
// 0.9921875, so the upper bound is not reached, and 32 on -1 to 3 gives -1 + 32 x 4 / 128 = 0. No
// guard is added here: silence is an exact 0.
TEST(LinGain, MapsPositionsOntoItsRangeIn128Steps)
{
    RecordModule gain(create_lin_gain, "44100 1024 0 1 lg");
    ASSERT_TRUE(gain.made());
    gain.fill(1, 1.0f);
    EXPECT_EQ(gain.run(1, 1)[0], 0.0f);
    gain.setPosition(1, 64);
    EXPECT_EQ(answered(gain, 1), 64);
    EXPECT_EQ(gain.run(1, ramp).back(), 0.5f);
    gain.setPosition(1, 127);
    EXPECT_EQ(gain.run(1, ramp).back(), 0.9921875f);

    RecordModule offset(create_lin_gain, "44100 1024 -1 3 lg");
    offset.setPosition(1, 32.0f);
    offset.fill(1, 1.0f);
    EXPECT_EQ(offset.run(1, ramp).back(), 0.0f);
    EXPECT_EQ(answered(offset, 1), 32);
}

TEST(LinGain, RatioAndGranularityAreKeptAnsweredAndSaved)
{
    RecordModule gain(create_lin_gain, "44100 1024 0 2 lg");
    EXPECT_EQ(answered(gain, 2), 30); // 127 x 0.2356 + 0.4
    EXPECT_EQ(answered(gain, 3), 15); // 127 x 0.1204 + 0.4
    // Positions are stored divided by 127 and answered as 127 x value + 0.4, cut to an integer.
    // For 10 that is 0.0787402 and then 10.4, so the position survives the trip.
    gain.setPosition(2, 127);
    gain.setPosition(3, 10);
    EXPECT_EQ(answered(gain, 2), 127);
    EXPECT_EQ(answered(gain, 3), 10);
    gain.setPosition(1, 64);
    // The gain is saved as its value on the range, 64 x 2 / 128 = 1, not as the position.
    EXPECT_EQ(gain.saved("\t"), "\t gain         1\n\t ratio        1\n\t granularity  0.0787402\n");
    EXPECT_EQ(saved_after_round_trip(gain, create_lin_gain, "44100 1024 0 2 lg"), gain.saved());
    t_message reply{};
    EXPECT_FALSE(gain.get(4, reply));
}

TEST(LinGain, LoadedGainsGlideUnderEitherKeyAndResetSnapsThem)
{
    for (const char* key : {"gain", "amplitude"})
    {
        SCOPED_TRACE(key);
        RecordModule gain(create_lin_gain, "44100 1024 0 1 lg");
        gain.exportRecord();
        gain.fill(1, 1.0f);
        gain.load(std::string(key) + " 0.75 ratio 0.5\n}\n");
        // The ratio was loaded as well, but only the gain's id is reported.
        EXPECT_EQ(gain.sink.ids(), std::vector<int>{1});
        // 127 x 0.5 + 0.4 = 63.9, cut to 63.
        EXPECT_EQ(answered(gain, 2), 63);
        EXPECT_LT(gain.run(1, 1)[0], 0.75f);
        // Reset ends the glide at once: the next sample has the full 0.75, long before a ramp
        // could have finished.
        gain.record()->reset(gain.record());
        EXPECT_EQ(gain.run(1, 1)[0], 0.75f);
    }
}

// Equal bounds make a range without steps: the module stands at its one gain and answers position 0.
TEST(LinGain, EqualBoundsDoNotDivideByZero)
{
    RecordModule gain(create_lin_gain, "44100 1024 0.5 0.5 lg");
    ASSERT_TRUE(gain.made());
    gain.fill(1, 1.0f);
    gain.setPosition(1, 127);
    EXPECT_EQ(answered(gain, 1), 0);
    EXPECT_EQ(gain.run(1, ramp).back(), 0.5f);
    // A loaded gain of 3 lies outside the bounds, and the answer must still be position 0.
    gain.load("gain 3\n}\n");
    EXPECT_EQ(answered(gain, 1), 0);
}

// The amplitude from the creation line is in force at the first sample, with no ramp from silence.
// Later positions glide.
TEST(Volume, StartsAtItsCreationAmplitudeAndFollowsTheSquareLaw)
{
    RecordModule volume(create_volume, "44100 1024 0.5 1 vol");
    ASSERT_TRUE(volume.made());
    EXPECT_STREQ(volume.record()->type_name, "volume");
    volume.fill(1, 1.0f);
    EXPECT_EQ(volume.run(1, 1)[0], 0.5f + guard);

    volume.setPosition(1, 127);
    const std::vector<float> out = volume.run(1, ramp);
    EXPECT_LT(out[ramp - 2], out[ramp - 1]);
    EXPECT_NEAR(out[ramp - 1], 2.0f, 1e-6f);
    EXPECT_EQ(volume.run(1, 1)[0], out[ramp - 1]);
    // Position 64 is exactly half of full scale; so is 64.7.
    volume.setPosition(1, 64.7f);
    // The plain square law would give 2 x (64/127)^2 = 0.5079 here, so the exact 0.5 shows that 64
    // is treated apart. The fraction of 64.7 is dropped first.
    EXPECT_EQ(volume.run(1, ramp).back(), 0.5f + guard);
    volume.setPosition(1, 32);
    EXPECT_NEAR(volume.run(1, ramp).back(), 2.0f * (32.0f / 127.0f) * (32.0f / 127.0f), 1e-6f);
}

// Unity moves the sounding gain to 1 but not the stored amplitude of 0.5. Answers and reports
// therefore keep giving position 64, as a float, while the output is at 1.
TEST(Volume, UnityLeavesTheAmplitudeAndReportsItWhenExported)
{
    RecordModule volume(create_volume, "44100 1024 0.5 vol");
    ASSERT_TRUE(volume.made());
    volume.fill(1, 1.0f);
    volume.setPosition(2, 0);
    EXPECT_TRUE(volume.sink.reports.empty());
    EXPECT_EQ(volume.run(1, ramp).back(), 1.0f + guard);
    t_message reply{};
    ASSERT_TRUE(volume.get(1, reply));
    EXPECT_EQ(reply.kind, message_float);
    EXPECT_EQ(reply.value.real, 64.0f);

    volume.exportRecord();
    volume.setPosition(2, 0);
    ASSERT_EQ(volume.sink.ids(), std::vector<int>{1});
    EXPECT_EQ(volume.sink.reports[0].real, 64.0f);
    // The same position again brings the gain back to the amplitude.
    volume.setPosition(1, 64);
    EXPECT_EQ(volume.run(1, ramp).back(), 0.5f + guard);
}

TEST(Volume, ALoadedAmplitudeJumpsAndResetSnapsARamp)
{
    RecordModule volume(create_knob, "44100 1024 1 vol");
    ASSERT_TRUE(volume.made());
    EXPECT_STREQ(volume.record()->type_name, "knob");
    volume.fill(1, 1.0f);
    volume.load("amplitude 1.5\n}\n");
    EXPECT_EQ(volume.run(1, 1)[0], 1.5f + guard);
    EXPECT_EQ(volume.saved(""), " amplitude 1.5\n");
    volume.setPosition(1, 0);
    // One sample into the glide from 1.5 to 0 the output is still above 1. The reset that follows
    // drops it to silence at once.
    EXPECT_GT(volume.run(1, 1)[0], 1.0f);
    volume.record()->reset(volume.record());
    EXPECT_EQ(volume.run(1, 1)[0], guard);
}

TEST(Plus, SumsItsInputsWithTheDenormalGuardInBlocksOnly)
{
    RecordModule one(create_plus, "44100 1024 1 p");
    ASSERT_TRUE(one.made());
    one.feed(1, {0.25f, -0.5f, 0.0f});
    EXPECT_EQ(one.run(1, 3), (std::vector<float>{0.25f + guard, -0.5f + guard, guard}));

    // The guard joins the first input before the second: beside 1 it is lost, so 1 - 1 leaves 0, not it.
    RecordModule two(create_plus, "44100 1024 2 p");
    two.feed(1, {1.0f, 0.0f, -0.0f, 0.5f});
    two.feed(2, {-1.0f, 0.0f, -0.0f, 0.25f});
    EXPECT_EQ(two.run(1, 4), (std::vector<float>{0.0f, guard, guard, 0.75f}));

    RecordModule three(create_plus, "44100 1024 3 p");
    three.feed(1, {1.0f, 0.0f});
    three.feed(2, {0.5f, 0.0f});
    three.feed(3, {0.25f, 0.0f});
    EXPECT_EQ(three.run(1, 2), (std::vector<float>{1.75f, guard}));
    // A tick works on the first frame of the buffers and adds no guard: 1 + 0.5 + 0.25 = 1.75, and
    // zero inputs give an exact 0 below.
    three.record()->tick(three.record());
    EXPECT_EQ(three.out(1)[0], 1.75f);
    three.fill(1, 0.0f);
    three.fill(2, 0.0f);
    three.fill(3, 0.0f);
    three.record()->tick(three.record());
    EXPECT_EQ(three.out(1)[0], 0.0f);
}

TEST(Plus, HasNoSettings)
{
    RecordModule plus(create_plus, "44100 1024 2 p");
    plus.exportRecord();
    EXPECT_EQ(plus.setPosition(1, 127), 0);
    EXPECT_EQ(plus.saved(), "");
    t_message reply{};
    EXPECT_FALSE(plus.get(1, reply));
    // Exported and given keys it does not know, the module must read past them without a report.
    plus.readPatch("plus p version 1\n{\n  gain 3 other 4\n}\n");
    EXPECT_TRUE(plus.sink.reports.empty());
}

// The signal is silent for 100 samples and fades in over the next 100: index 100 is the first
// above zero and index 199 the first at full level. The right side has P(0) = 0 throughout.
TEST(Panpot, AtAngleZeroStaysSilentForItsCountdownThenFadesInOnTheLeft)
{
    RecordModule panpot(create_panpot, "44100 1024 0 1 pan");
    ASSERT_TRUE(panpot.made());
    panpot.fill(1, 1.0f);
    panpot.process(400);
    const float* left = panpot.out(1);
    const float* right = panpot.out(2);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(left[i], 0.0f) << i;
    EXPECT_GT(left[100], 0.0f);
    EXPECT_LT(left[198], pan(0.25f));
    for (int i = 199; i < 400; ++i)
        ASSERT_EQ(left[i], pan(0.25f)) << i;
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(right[i], 0.0f) << i;
    EXPECT_NEAR(pan(0.25f), 0.9743f, 1e-4f);
}

// Traced, with angle = position / 127 and d = angle / 4: 50.8 gives 0.4 and d = 0.1, which
// modulation 2 at full depth triples to 0.3. 95.25 gives 0.75 and d = 0.1875, from which
// modulation -1 takes 0.0625, leaving 0.125.
TEST(Panpot, TheAngleMovesTheSignalAcrossAndModulationMovesItFurther)
{
    struct Case
    {
        float angle_position;
        float depth_position;
        float modulation;
        // Expected place between the sides: the right output gets P(d), the left P(0.25 - d).
        float d;
    };
    // Angle 0.5 (position 63.5) puts both sides at P(0.125); at angle 1 the signal is all right; below the
    // centre the modulation scales the position, from the centre up it is added.
    for (const Case& c : {Case{63.5f, 0.0f, 0.0f, 0.125f}, Case{127.0f, 0.0f, 0.0f, 0.25f},
                          Case{50.8f, 127.0f, 2.0f, 0.3f}, Case{95.25f, 127.0f, -1.0f, 0.125f}})
    {
        SCOPED_TRACE(c.angle_position);
        RecordModule panpot(create_panpot, "44100 1024 0 1 pan");
        panpot.setPosition(1, c.angle_position);
        panpot.setPosition(2, c.depth_position);
        panpot.fill(1, 1.0f);
        panpot.fill(2, c.modulation);
        // Countdown and fade take 200 samples together, so index 299 is settled.
        panpot.process(300);
        EXPECT_NEAR(panpot.out(1)[299], pan(0.25f - c.d), 1e-5f);
        EXPECT_NEAR(panpot.out(2)[299], pan(c.d), 1e-5f);
    }
    // Shows that the third case really passes the edge: at d = 0.3 the left side gets P(-0.05),
    // about -0.6, so the place is not clamped to 0.25.
    EXPECT_LT(pan(-0.05f), 0.0f);
}

// Ticks keep the same timing, 100 silent and 100 fading, but at angle 0 the signal comes out of
// port 2 and port 1 stays at 0, the reverse of the block handler.
TEST(Panpot, ThePerSampleHandlerCountsDownFirstAndFeedsTheOtherSide)
{
    RecordModule panpot(create_panpot, "44100 1024 0 1 pan");
    panpot.fill(1, 1.0f);
    t_module* record = panpot.record();
    for (int i = 0; i < 100; ++i)
        record->tick(record);
    EXPECT_EQ(panpot.out(2)[0], 0.0f);
    record->tick(record);
    EXPECT_GT(panpot.out(2)[0], 0.0f);
    for (int i = 0; i < 99; ++i)
        record->tick(record);
    EXPECT_EQ(panpot.out(2)[0], pan(0.25f));
    EXPECT_EQ(panpot.out(1)[0], 0.0f);
}

TEST(Panpot, AnswersSavesAndLoadsAngleAndDepth)
{
    RecordModule panpot(create_panpot, "44100 1024 0.25 1 pan");
    EXPECT_EQ(answered(panpot, 1), 32); // 127 x 0.25 + 0.5
    EXPECT_EQ(answered(panpot, 2), 0);
    panpot.setPosition(2, 127);
    EXPECT_EQ(answered(panpot, 2), 127);
    EXPECT_EQ(panpot.saved("  "), "   angle        0.25\n   modulation   1\n");
    panpot.exportRecord();
    panpot.load("modulation 0.5 angle 0.75 gain 2\n}\n");
    // Reports come in id order, although the text gives the modulation first, and the unknown gain
    // key adds none.
    EXPECT_EQ(panpot.sink.ids(), (std::vector<int>{1, 2}));
    EXPECT_EQ(answered(panpot, 1), 95);
    // 127 x 0.5 + 0.5 = 64 exactly. The panpot adds 0.5 before cutting, where the linear gain adds
    // 0.4 and answers 63 for the same value.
    EXPECT_EQ(answered(panpot, 2), 64);
    // The copy is created at angle 0, so its 0.75 can only come from the saved text.
    EXPECT_EQ(saved_after_round_trip(panpot, create_panpot, "44100 1024 0 1 pan"), panpot.saved());
    t_message reply{};
    EXPECT_FALSE(panpot.get(3, reply));
    panpot.record()->set_sampling_rate(panpot.record(), 48000);
    EXPECT_EQ(panpot.saved("  "), "   angle        0.75\n   modulation   0.5\n");
}

// The per-sample handlers of the gains step their ramps and scale exactly as the block handlers do.
TEST(Gain, ThePerSampleHandlerFollowsTheSameRamp)
{
    struct Case
    {
        ModuleCreator creator;
        const char* line;
    };
    for (const Case& c : {Case{create_gain, "44100 1024 g"}, Case{create_gain2, "44100 1024 g"},
                          Case{create_lin_gain, "44100 1024 0 2 g"}, Case{create_volume, "44100 1024 0.5 g"}})
    {
        SCOPED_TRACE(c.line);
        // Two records from the same line, because the ramp position is kept in the record and one
        // run would disturb the other.
        RecordModule block(c.creator, c.line);
        RecordModule single(c.creator, c.line);
        for (RecordModule* module : {&block, &single})
        {
            module->fill(1, 0.75f);
            module->setPosition(1, 100);
        }
        // 300 samples lie well inside the gain's 4000-sample ramp, so a tick that stepped too
        // early or too late would differ at once.
        const std::vector<float> expected = block.run(1, 300);
        for (int i = 0; i < 300; ++i)
        {
            single.record()->tick(single.record());
            ASSERT_EQ(single.out(1)[0], expected[i]) << i;
        }
    }
}
