/*
 * Checks the envelopes sample by sample at a rate of 1000 Hz, where stage times turn into small
 * whole numbers of samples. Gates go in through two paths: hold_gate runs the block handler, and
 * ticks calls the single-sample handler. The two share the envelope's state but differ on purpose
 * in some rules, such as retriggering and the zero point of modulation, so a test's choice of path
 * is part of what it checks. Calls on one envelope continue from the stage and value the previous
 * call left. Lamps, answered positions, patch text and reset are covered at the end.
 */
#include "modules/analog_sources/envelope.h"

#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// At 1000 Hz a time of t seconds is 1000 t samples.
constexpr const char* adsr_line = "1000 1024 0.01 0.02 0.5 0.03 env";

// The gate held at `level` for `frames` samples, block by block, answering the envelope.
std::vector<float> hold_gate(const RecordModule& env, float level, int frames)
{
    // The level fills the whole input buffer, so one call can span several blocks with a steady
    // gate.
    env.fill(1, level);
    return env.run(1, frames);
}

// Calls the record's tick handler, which handles one frame, so the gate is written to the first
// sample of the input only.
float step_per_sample(const RecordModule& env, float gate)
{
    env.in(1)[0] = gate;
    env.record()->tick(env.record());
    return env.out(1)[0];
}

std::vector<float> ticks(const RecordModule& env, float gate, int frames)
{
    std::vector<float> heard;
    for (int i = 0; i < frames; ++i)
        heard.push_back(step_per_sample(env, gate));
    return heard;
}

// The exponential segment from v0 toward a target over a time of n samples: after s steps the distance has
// shrunk by (1 - k)^s, k = 2 pi / n.
float exponential_point(float v0, float target, float n, int s)
{
    // For n = 10, k is about 0.628, and after nine steps roughly 0.0001 of the distance is left,
    // so the final jump to the target is tiny. The formula needs n above 2 pi; below that 1 - k
    // turns negative and the curve would swing around its target.
    const double k = 6.2831855 / n;
    return static_cast<float>(target + (v0 - target) * std::pow(1.0 - k, s));
}

TEST(Adsr, ExponentialStagesLastTheirTimesAndFollowTheCurve)
{
    RecordModule env(create_adsr, adsr_line);
    ASSERT_TRUE(env.made());
    // Sixty samples cover 10 of attack, 20 of decay and 30 of sustain.
    const std::vector<float> on = hold_gate(env, 1.0f, 60);
    // The sample that starts the attack still shows the value before it.
    EXPECT_EQ(on[0], 0.0f);
    for (int s = 1; s < 10; ++s)
        EXPECT_NEAR(on[static_cast<size_t>(s)], exponential_point(0.0f, 1.0f, 10.0f, s), 1e-5f) << s;
    // The curve alone never quite arrives, so the exact 1 shows that a stage ends by setting its
    // target. The decay is then counted from this sample.
    EXPECT_EQ(on[10], 1.0f);
    for (int s = 1; s < 20; ++s)
        EXPECT_NEAR(on[static_cast<size_t>(10 + s)], exponential_point(1.0f, 0.5f, 20.0f, s), 1e-5f) << s;
    for (size_t i = 30; i < 60; ++i)
        EXPECT_EQ(on[i], 0.5f) << i;
    // The sample that starts the release shows the sustain; the steps follow.
    const std::vector<float> off = hold_gate(env, 0.0f, 40);
    EXPECT_EQ(off[0], 0.5f);
    for (int s = 1; s < 30; ++s)
        EXPECT_NEAR(off[static_cast<size_t>(s)], exponential_point(0.5f, 0.0f, 30.0f, s), 1e-5f) << s;
    for (size_t i = 30; i < 40; ++i)
        EXPECT_EQ(off[i], 0.0f) << i;
}

TEST(Adsr, LinearStagesRiseAndFallInEqualSteps)
{
    RecordModule env(create_adsr, adsr_line);
    env.setPosition(5, 1);
    const std::vector<float> on = hold_gate(env, 1.0f, 40);
    for (int s = 0; s <= 10; ++s)
        EXPECT_NEAR(on[static_cast<size_t>(s)], s / 10.0f, 1e-6f) << s;
    // The decay covers 0.5 in 20 samples, 0.025 each. It is measured from the value heard at
    // sample 10, so an error in the attack is not counted twice.
    for (int s = 1; s < 20; ++s)
        EXPECT_NEAR(on[static_cast<size_t>(10 + s)], on[10] - 0.5f * s / 20.0f, 1e-5f) << s;
    EXPECT_EQ(on[30], 0.5f);
    const std::vector<float> off = hold_gate(env, 0.0f, 31);
    for (int s = 0; s <= 30; ++s)
        EXPECT_NEAR(off[static_cast<size_t>(s)], 0.5f - 0.5f * s / 30.0f, 1e-5f) << s;
}

TEST(Adsr, ZeroTimesJumpStraightToTheirTargets)
{
    RecordModule env(create_adsr, "1000 1024 0 0 0.5 0 env");
    const std::vector<float> on = hold_gate(env, 1.0f, 4);
    EXPECT_EQ(on[0], 0.0f);
    // Attack and decay are both over within one sample, so the peak of 1 is never heard.
    EXPECT_EQ(on[1], 0.5f);
    EXPECT_EQ(on[3], 0.5f);
    // With no release time, the first sample after the gate falls is already 0, whereas a timed
    // release still shows the old value there.
    EXPECT_EQ(hold_gate(env, 0.0f, 1)[0], 0.0f);
}

TEST(Adsr, AShortGateReleasesFromTheValueReached)
{
    RecordModule env(create_adsr, adsr_line);
    env.setPosition(5, 1);
    // Five samples are the starting 0 and four steps of 0.1.
    const float reached = hold_gate(env, 1.0f, 5).back();
    EXPECT_NEAR(reached, 0.4f, 1e-6f);
    const std::vector<float> off = hold_gate(env, 0.0f, 30);
    EXPECT_NEAR(off[0], 0.4f, 1e-6f);
    // The release spreads the reached 0.4 over its full 30 samples, so its step is smaller than
    // that from a higher level.
    EXPECT_NEAR(off[1], 0.4f - 0.4f / 30.0f, 1e-6f);
}

TEST(Adsr, AGateDuringTheReleaseRestartsFromTheCurrentValue)
{
    RecordModule env(create_adsr, adsr_line);
    env.setPosition(5, 1);
    hold_gate(env, 1.0f, 40);
    // Sixteen samples contain fifteen of the thirty release steps, so half of the 0.5 sustain is
    // left.
    const float released = hold_gate(env, 0.0f, 16).back();
    EXPECT_NEAR(released, 0.25f, 1e-5f);
    const std::vector<float> again = hold_gate(env, 1.0f, 3);
    EXPECT_NEAR(again[0], 0.25f, 1e-5f);
    // The new attack keeps its length of 10 samples and shares out the remaining 0.75, giving
    // steps of 0.075 instead of 0.1.
    EXPECT_NEAR(again[1], 0.25f + 0.75f / 10.0f, 1e-5f);
}

TEST(Adsr, AGateOfExactlyATenthStartsButDoesNotHoldAnAttack)
{
    RecordModule env(create_adsr, adsr_line);
    env.setPosition(5, 1);
    const std::vector<float> heard = hold_gate(env, 0.1f, 3);
    // Started from the release, then taken as off in the attack.
    EXPECT_EQ(heard[0], 0.0f);
    EXPECT_EQ(heard[1], 0.0f);
    EXPECT_NEAR(heard[2], 0.0f, 1e-7f);
}

TEST(Adsr, SustainChangesReachAPlainEnvelopeAtOnceButNotAModulatedOne)
{
    RecordModule plain(create_adsr, adsr_line);
    hold_gate(plain, 1.0f, 40);
    plain.setPosition(3, 127);
    // The envelope is already in its sustain stage, and the new level is heard in the very next
    // sample with no glide.
    EXPECT_NEAR(hold_gate(plain, 1.0f, 1)[0], 1.0f, 1e-6f);

    RecordModule modulated(create_vadsr, adsr_line);
    // In blocks half a volt is the point of no modulation, so these inputs leave the times and the
    // sustain as they are set.
    modulated.fill(2, 0.5f);
    modulated.fill(3, 0.5f);
    modulated.fill(4, 0.5f);
    modulated.fill(5, 0.5f);
    hold_gate(modulated, 1.0f, 40);
    modulated.setPosition(3, 127);
    EXPECT_EQ(hold_gate(modulated, 1.0f, 1)[0], 0.5f);
}

TEST(Adar, InBlocksWithoutHoldItFallsOnceAndWaitsForTheGateToFall)
{
    RecordModule env(create_adar, "1000 1024 0.01 0.02 env");
    env.setPosition(5, 1);
    // A new envelope waits in its release for the gate to fall.
    EXPECT_EQ(hold_gate(env, 1.0f, 10).back(), 0.0f);
    // One low sample is enough to make the envelope ready for the next rise of the gate.
    hold_gate(env, 0.0f, 1);
    const std::vector<float> held = hold_gate(env, 1.0f, 100);
    // Ten samples up and twenty down put the peak at index 10 and the end at 30. The gate is still
    // high after that, but must not start a second attack.
    EXPECT_NEAR(held[10], 1.0f, 1e-6f);
    EXPECT_NEAR(held[30], 0.0f, 1e-6f);
    for (size_t i = 31; i < 100; ++i)
        EXPECT_NEAR(held[i], 0.0f, 1e-6f) << i;
    hold_gate(env, 0.0f, 2);
    // After a low gate it is ready again: five steps of 0.1 give 0.5.
    EXPECT_NEAR(hold_gate(env, 1.0f, 6).back(), 0.5f, 1e-6f);
}

TEST(Adar, PerSampleWithoutHoldItStartsAgainWhileTheGateIsOn)
{
    RecordModule env(create_adar, "1000 1024 0.01 0.02 env");
    env.setPosition(5, 1);
    // No low sample is needed first here, unlike in blocks: the attack starts at once on a new
    // envelope.
    const std::vector<float> heard = ticks(env, 1.0f, 40);
    EXPECT_NEAR(heard[5], 0.5f, 1e-6f);
    // Each release is taken over by a new attack from the peak at the next sample.
    for (size_t i = 10; i < 40; ++i)
        EXPECT_NEAR(heard[i], 1.0f, 1e-5f) << i;
    const std::vector<float> off = ticks(env, 0.0f, 22);
    EXPECT_NEAR(off[20], 0.0f, 1e-5f);
}

TEST(Adar, WithHoldItStaysAtThePeakWhileTheGateIsOn)
{
    RecordModule env(create_adar, "1000 1024 0.01 0.02 env");
    // Position 0 turns holding on; a new envelope answers 1 for this parameter, which means no
    // hold.
    env.setPosition(20, 0);
    hold_gate(env, 0.0f, 1);
    const std::vector<float> held = hold_gate(env, 1.0f, 200);
    EXPECT_EQ(held[10], 1.0f);
    EXPECT_EQ(held[199], 1.0f);
    EXPECT_EQ(hold_gate(env, 0.0f, 40)[39], 0.0f);
}

TEST(Vadsr, BlockModulationCountsFromHalfAVoltAndPerSampleFromZero)
{
    // Gain position 16 is one octave per volt: a volt above the zero point halves the attack.
    RecordModule block(create_vadsr, "1000 1024 0.02 0.02 0.5 0.02 env");
    block.setPosition(5, 1);
    block.setPosition(6, 16);
    // One volt above the zero point of 0.5 is one octave, so the attack of 20 samples takes 10 and
    // stands halfway after 5.
    block.fill(2, 1.5f);
    block.fill(4, 0.5f);
    const std::vector<float> heard = hold_gate(block, 1.0f, 12);
    EXPECT_NEAR(heard[10], 1.0f, 1e-5f);
    EXPECT_NEAR(heard[5], 0.5f, 1e-5f);

    RecordModule sample(create_vadsr, "1000 1024 0.02 0.02 0.5 0.02 env");
    sample.setPosition(5, 1);
    sample.setPosition(6, 16);
    // Per sample the zero point is 0, so 1 volt here has the same effect as the 1.5 above.
    sample.in(2)[0] = 1.0f;
    EXPECT_NEAR(ticks(sample, 1.0f, 11)[10], 1.0f, 1e-5f);
}

TEST(Vadsr, BlockSustainModulationRaisesThePeakAndTheSustain)
{
    // Position 32 is one octave per volt on the sustain input.
    RecordModule env(create_vadsr, "1000 1024 0.01 0.01 0.25 0.01 env");
    env.setPosition(8, 32);
    env.fill(2, 0.5f);
    env.fill(3, 0.5f);
    env.fill(4, 1.5f);
    env.fill(5, 0.5f);
    const std::vector<float> heard = hold_gate(env, 1.0f, 40);
    // The octave doubles both levels: the peak goes from 1 to 2 and the sustain from 0.25 to 0.5.
    // The peak is therefore not limited to 1.
    EXPECT_EQ(heard[10], 2.0f);
    EXPECT_EQ(heard[39], 0.5f);
}

TEST(Envelopes, GetParameterAnswersPositionsWithinTheScale)
{
    RecordModule adar(create_adar, "44100 1024 20 0.1 env");
    t_message answer{};
    ASSERT_TRUE(adar.get(1, answer));
    EXPECT_EQ(answer.kind, message_int);
    // An attack of 20 seconds answers the top position of the scale.
    EXPECT_EQ(answer.value.integer, 127);
    ASSERT_TRUE(adar.get(20, answer));
    EXPECT_EQ(answer.value.integer, 1);
    // An envelope without a decay stage gives no answer for id 2.
    EXPECT_FALSE(adar.get(2, answer));

    RecordModule adsr(create_adsr, adsr_line);
    for (int position : {0, 1, 64, 100, 127})
    {
        // Times and levels are stored as values, so each position has to survive the conversion
        // there and back without slipping by one.
        adsr.setPosition(1, position);
        adsr.setPosition(3, position);
        ASSERT_TRUE(adsr.get(1, answer));
        EXPECT_EQ(answer.value.integer, position);
        ASSERT_TRUE(adsr.get(3, answer));
        EXPECT_EQ(answer.value.integer, position);
    }
    // A loaded time with no sensible position still answers a position.
    adsr.load(" attack -5 release 1e30 }");
    ASSERT_TRUE(adsr.get(1, answer));
    EXPECT_EQ(answer.value.integer, 0);
    ASSERT_TRUE(adsr.get(4, answer));
    EXPECT_EQ(answer.value.integer, 127);
}

TEST(Envelopes, StageLampsFollowTheStages)
{
    RecordModule adsr(create_adsr, adsr_line);
    adsr.exportRecord();
    hold_gate(adsr, 1.0f, 1);
    // The stage being left goes dark before the new one lights: release lamp 14 reports 0, then
    // attack lamp 11 reports 1. The count is asserted because the lines below index into the
    // reports.
    ASSERT_EQ(adsr.sink.reports.size(), 2u);
    EXPECT_EQ(adsr.sink.reports[0].id, 14);
    EXPECT_EQ(adsr.sink.reports[0].integer, 0);
    EXPECT_EQ(adsr.sink.reports[1].id, 11);
    EXPECT_EQ(adsr.sink.reports[1].integer, 1);

    // The exponential attack-release in blocks has one lamp, lit while it is up.
    RecordModule vadar(create_vadar, "1000 1024 0.01 0.01 env");
    vadar.exportRecord();
    vadar.fill(2, 0.5f);
    vadar.fill(3, 0.5f);
    // The low sample readies the envelope, as a new one waits for the gate to fall.
    hold_gate(vadar, 0.0f, 1);
    hold_gate(vadar, 1.0f, 5);
    const std::vector<RecordedReport> lamp = vadar.sink.under(11);
    ASSERT_EQ(lamp.size(), 2u);
    EXPECT_EQ(lamp[0].integer, 0);
    EXPECT_EQ(lamp[1].integer, 1);
    EXPECT_TRUE(vadar.sink.under(15).empty());
}

TEST(Envelopes, PatchTextKeepsTheCurveAndTheSettings)
{
    RecordModule adsr(create_adsr, adsr_line);
    adsr.setPosition(5, 1);
    // The text holds times in seconds and the sustain level, not positions.
    EXPECT_EQ(adsr.saved(""), " attack     0.01\n"
                              " decay      0.02\n"
                              " sustain    0.5\n"
                              " release    0.03\n"
                              " linear     1\n");
    // The copy is made with different times and sustain, so equal text means that these settings
    // were really loaded.
    EXPECT_EQ(saved_after_round_trip(adsr, create_adsr, "1000 1024 1 1 1 1 copy"), adsr.saved());

    RecordModule vadar(create_vadar, "1000 1024 0.5 0.25 env");
    // The text shows this parameter the other way round: position 0 is saved as mode 1.
    vadar.setPosition(20, 0);
    vadar.setPosition(6, 16);
    EXPECT_EQ(vadar.saved(""), " attack       0.5\n"
                               " release      0.25\n"
                               " attack_mod   1\n"
                               " release_mod  0\n"
                               " mode         1\n"
                               " linear       0\n");

    RecordModule loaded(create_adsr, adsr_line);
    loaded.exportRecord();
    loaded.load(" linear 1 unknown 3 }");
    // All five settings are reported although the text names just one of them, and the unknown key
    // is skipped together with its value.
    EXPECT_EQ(loaded.sink.ids(), (std::vector<int>{1, 2, 3, 4, 5}));
    // The linear curve is installed for both handlers.
    EXPECT_NEAR(hold_gate(loaded, 1.0f, 2)[1], 0.1f, 1e-6f);
    // The tick goes on from the 0.1 reached in the block to 0.2, an equal step, which shows that
    // both handlers share one state and the same curve.
    EXPECT_NEAR(ticks(loaded, 1.0f, 1)[0], 0.2f, 1e-6f);
}

TEST(Envelopes, ResetReturnsToSilenceAndKeepsTheSettings)
{
    RecordModule env(create_adsr, adsr_line);
    hold_gate(env, 1.0f, 20);
    // After twenty samples the envelope is in the middle of its decay, so a reset that kept the
    // value would be heard in the silence check.
    env.record()->reset(env.record());
    const std::vector<float> heard = hold_gate(env, 0.0f, 3);
    EXPECT_EQ(heard[2], 0.0f);
    // The peak at index 10 shows that the attack time outlived the reset.
    EXPECT_EQ(hold_gate(env, 1.0f, 11)[10], 1.0f);
}
} // namespace
