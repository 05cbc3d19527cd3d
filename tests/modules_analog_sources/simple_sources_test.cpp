/*
 * Tests the plain sources: the vcs oscillator, the vca multiplier, the noise and the constant.
 * Pitch is measured by counting rising zero crossings over whole seconds, so a count over one
 * second reads directly as hertz. Settings go in as positions or patch text and come back through
 * answers or saved text. The remaining tests check output values, ranges, which creation lines are
 * accepted, and when the constant rewrites its buffer.
 */
#include "modules/analog_sources/simple_sources.h"

#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
int rising_zero_crossings(const std::vector<float>& heard)
{
    int count = 0;
    // A sample of exactly 0 counts only when the one before was negative, so a wave starting at 0
    // has its first rise left out; three cycles may therefore count as 2.
    for (size_t i = 1; i < heard.size(); ++i)
        if (heard[i - 1] < 0.0f && heard[i] >= 0.0f)
            ++count;
    return count;
}

int simple_sources_answer_of(const RecordModule& module, int id)
{
    t_message answer{};
    // With no answer the expectation fails and the zeroed message makes the result 0.
    EXPECT_TRUE(module.get(id, answer)) << id;
    return answer.value.integer;
}

TEST(Vcs, StartsAtOneHertzAndFollowsCoarseAndRange)
{
    RecordModule vcs(create_vcs, "44100 1024 vcs");
    ASSERT_TRUE(vcs.made());
    EXPECT_NEAR(rising_zero_crossings(vcs.run(1, 44100 * 3)), 3, 1);
    vcs.setPosition(1, 64);
    // Coarse 64 is 2^8.0314 = 261.6 Hz.
    EXPECT_NEAR(rising_zero_crossings(vcs.run(1, 44100)), 262, 2);
    // The answer drops the fraction, so 261.6 Hz reads as 261.
    EXPECT_EQ(simple_sources_answer_of(vcs, 9), 261);
    EXPECT_EQ(simple_sources_answer_of(vcs, 1), 64);
    vcs.setPosition(3, 15);
    EXPECT_NEAR(rising_zero_crossings(vcs.run(1, 44100)), 3 * 262, 4);
}

struct RangeCase
{
    int position;
    int multiplier_answer;
    int range_answer;
};

TEST(Vcs, RangePositionsGiveWholeMultipliersAndAnOctaveBelow)
{
    // The multiplier is the position divided by 5 without remainder, so 5 to 9 all give 1. The
    // position answered is the middle of that group, 5 * multiplier + 2: 0 gives 2, 1 gives 7 and
    // 25 gives 127.
    const RangeCase cases[] = {{0, 0, 2}, {4, 0, 2}, {5, 1, 7}, {9, 1, 7}, {10, 2, 12}, {127, 25, 127}};
    RecordModule vcs(create_vcs, "44100 1024 vcs");
    for (const RangeCase& c : cases)
    {
        vcs.setPosition(3, c.position);
        EXPECT_EQ(simple_sources_answer_of(vcs, 10), c.multiplier_answer) << c.position;
        EXPECT_EQ(simple_sources_answer_of(vcs, 3), c.range_answer) << c.position;
    }
}

TEST(Vcs, MessagesCapTheBaseAt16384HzButALoadDoesNot)
{
    RecordModule vcs(create_vcs, "44100 1024 vcs");
    vcs.setPosition(1, 127);
    vcs.setPosition(3, 127);
    EXPECT_NEAR(rising_zero_crossings(vcs.run(1, 44100)), 16384, 60);
    // Far above the rate the phase steps over the table several times a sample and must stay inside it.
    vcs.load(" coarse_tune 12 range 25 pitch_mod1 1 }");
    // The loaded base alone is 2^12 * 25 = 102400 Hz, about 2.3 cycles per sample at 44100, where
    // a message would have stopped at 16384.
    vcs.fill(1, 100.0f);
    for (float sample : vcs.run(1, 5000))
        ASSERT_LE(std::fabs(sample), 1.0f);
    // Huge values of opposite sign on the two modulation inputs test the extremes; a NaN would
    // fail the comparison below too.
    vcs.fill(1, -1e30f);
    vcs.fill(2, 1e30f);
    vcs.setPosition(6, 127);
    for (float sample : vcs.run(1, 5000))
        ASSERT_LE(std::fabs(sample), 1.0f);
}

TEST(Vcs, FrequencyModulationAddsHertzPerVolt)
{
    RecordModule vcs(create_vcs, "44100 1024 vcs");
    // Depth (64/127)^2 * 10^6 / 1000 = 254 Hz per volt.
    vcs.setPosition(6, 64);
    vcs.fill(2, 1.0f);
    // 0.007874016 is 1/127, so the depth is 0.504^2 * 1000 = 254; the 1 Hz base pitch is added in
    // the check.
    const double per_volt = std::pow(64 * 0.007874016, 2) * 1000.0;
    EXPECT_NEAR(rising_zero_crossings(vcs.run(1, 44100)), per_volt + 1.0, 3.0);
}

TEST(Vcs, PatchTextRoundTrips)
{
    RecordModule vcs(create_vcs, "44100 1024 vcs");
    // The positions all differ, so two fields swapped in the text would show.
    vcs.setPosition(1, 30);
    vcs.setPosition(2, 90);
    vcs.setPosition(3, 12);
    vcs.setPosition(5, 64);
    vcs.setPosition(6, 10);
    EXPECT_EQ(saved_after_round_trip(vcs, create_vcs, "44100 1024 copy"), vcs.saved());
    // The text holds the converted tuning value, not the position: 30 is saved as a number that
    // starts with 4.
    EXPECT_EQ(vcs.saved("").substr(0, 15), " coarse_tune  4");
}

TEST(Vca, MultipliesAndKeepsBlocksOutOfTheDenormalRange)
{
    RecordModule vca(create_vca, "44100 1024 vca");
    vca.fill(1, 0.5f);
    vca.fill(2, -3.0f);
    EXPECT_FLOAT_EQ(vca.run(1, 4)[3], -1.5f);
    vca.fill(1, 0.0f);
    // A block with a zero product gives 1e-22, which is still a normal float and vanishes in
    // rounding beside a value like -1.5.
    EXPECT_EQ(vca.run(1, 4)[3], 1e-22f);
    vca.in(1)[0] = 2.0f;
    vca.in(2)[0] = 0.0f;
    // The per-sample path adds no such offset, so a zero product stays exactly 0.
    vca.record()->tick(vca.record());
    EXPECT_EQ(vca.out(1)[0], 0.0f);
    EXPECT_EQ(vca.saved(), "");
}

TEST(Noise, StaysWithinItsRangeAndAnswersNothing)
{
    RecordModule noise(create_noise, "44100 1024 noise");
    double sum = 0.0;
    // The extremes start at the opposite ends so that the samples replace both.
    float lowest = 1.0f;
    float highest = -1.0f;
    for (float sample : noise.run(1, 50000))
    {
        sum += sample;
        lowest = std::min(lowest, sample);
        highest = std::max(highest, sample);
    }
    EXPECT_GE(lowest, -0.9f);
    EXPECT_LE(highest, 0.9f);
    // Being within the range is not enough: 50000 samples must also come close to both ends.
    EXPECT_LT(lowest, -0.85f);
    EXPECT_GT(highest, 0.85f);
    EXPECT_NEAR(sum / 50000.0, 0.0, 0.02);
    t_message answer{};
    EXPECT_FALSE(noise.get(1, answer));
}

// The vca and the noise store their first number but never use it as a rate: any finite number makes one.
TEST(PlainSources, VcaAndNoiseTakeAnyFiniteFirstNumber)
{
    // The block size has to be a whole number, so 6.5 is refused even after a usable first number.
    const struct
    {
        ModuleCreator creator;
        const char* line;
        bool made;
    } cases[] = {
        {create_vca, "0 64 v", true},   {create_vca, "-1 64 v", true},     {create_vca, "nan 64 v", false},
        {create_noise, "0 64 n", true}, {create_noise, "2e6 64 n", true},  {create_noise, "inf 64 n", false},
        {create_vca, "0 6.5 v", false}, {create_noise, "abc 64 n", false},
    };
    for (const auto& c : cases)
    {
        RecordModule module(c.creator, c.line, 64);
        EXPECT_EQ(module.made(), c.made) << c.line;
    }
    // Made with 0, the vca still multiplies its inputs.
    RecordModule vca(create_vca, "0 64 v", 64);
    vca.fill(1, 0.5f);
    vca.fill(2, 0.25f);
    EXPECT_NEAR(vca.run(1, 64)[63], 0.125f, 1e-6f);
}

// The first number is stored, never used as a rate: any finite number makes the module.
TEST(Constant, TakesAnyFiniteFirstNumber)
{
    const struct
    {
        const char* line;
        bool made;
    } cases[] = {
        {"0 64 0.75 c0", true},  {"-1 64 0.75 c", true},   {"44100 64 0.75 c", true},
        {"2e6 64 0.75 c", true}, {"nan 64 0.75 c", false}, {"inf 64 0.75 c", false},
    };
    for (const auto& c : cases)
    {
        RecordModule constant(create_constant, c.line, 64);
        EXPECT_EQ(constant.made(), c.made) << c.line;
        if (constant.made())
        {
            // 0.75 has an exact binary form, so the samples can be compared for equality.
            EXPECT_EQ(constant.run(1, 64), std::vector<float>(64, 0.75f)) << c.line;
        }
    }
}

TEST(Constant, RewritesItsOutputOnlyWhereItIsMissing)
{
    RecordModule constant(create_constant, "1 1024 2.5 c");
    ASSERT_TRUE(constant.made());
    EXPECT_EQ(constant.run(1, 16), std::vector<float>(16, 2.5f));
    // The fixture hands the buffer out as read-only; the cast lets the test play the other writer.
    float* out = const_cast<float*>(constant.out(1));
    // Another writer's samples past the count are replaced when the block grows...
    out[20] = 7.0f;
    constant.process(32);
    EXPECT_EQ(out[20], 2.5f);
    // ...and a first sample that differs makes the whole block written again.
    out[0] = 9.0f;
    out[5] = 9.0f;
    constant.process(32);
    EXPECT_EQ(out[0], 2.5f);
    // Sample 5 shows that the rewrite covers the block and not just the sample that was compared.
    EXPECT_EQ(out[5], 2.5f);
}
} // namespace
