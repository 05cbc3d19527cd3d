// The plain compressor: silence when new, bypass, the static curve from its position mappings, attack and
// release as one-pole moves, answers that invert the mappings, the state text, the LED meters, and the
// guards on positions, loaded values and low rates.
#include "modules/studio/compressor.h"
#include "record_module_fixture.h"
#include "studio_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
const char* const line = "44100 1024 k";

// Logarithmic over the travel: position 0 is 0.001, 64 about 0.104 and 127 is 10.
double threshold_of(int v)
{
    return std::pow(10.0, v * 4.0 / 127) * 0.001;
}

// One over the ratio: position 0 gives 1, no compression, 55 gives 0.5 and 127 about 0.034, nearly
// a limiter.
double inverse_ratio_of(int v)
{
    return 1.0 / (std::pow(v / 55.0, 4) + 1.0);
}

// Seconds, growing with the square of the position: 0.0001 at 0 and 0.0501 at 127. The release
// below has the same shape, from 0.01 to 9.01.
double attack_of(int v)
{
    return std::pow(v / 127.0, 2) * 0.05 + 0.0001;
}

double release_of(int v)
{
    return std::pow(v / 127.0, 2) * 9 + 0.01;
}

// Unity gains in and out (position 92), compressing (on is position 0).
void unity(const RecordModule& compressor)
{
    compressor.setPosition(1, 92);
    compressor.setPosition(2, 92);
    compressor.setPosition(5, 0);
}
} // namespace

TEST(Compressor, ANewModuleIsSilent)
{
    RecordModule compressor(create_compressor, line);
    // Both gains of a new record are 0, as its state text shows, so a steady input still yields
    // exact silence.
    compressor.fill(1, 0.5f);
    compressor.fill(2, 0.5f);
    for (float sample : compressor.run(1, 2048))
        ASSERT_EQ(sample, 0.0f);
}

TEST(Compressor, SwitchedOffTheOutputIsTheInputTimesTheOutputGain)
{
    RecordModule compressor(create_compressor, line);
    compressor.setPosition(1, 40);
    compressor.setPosition(2, 100);
    compressor.setPosition(5, 1);
    // The highest ratio and the lowest threshold would cut the gain hard if the bypass let them
    // in. The input gain at position 40 must not show in the output either.
    compressor.setPosition(4, 127);
    compressor.setPosition(3, 0);
    compressor.fill(1, 0.25f);
    compressor.fill(2, 0.9f);
    // Position 92 gives 1 and position 100 about 1.49, so the input 0.25 comes out near 0.373.
    const double output_gain = std::pow(10.0, 2 * (100 / 92.0 - 1));
    for (float sample : compressor.run(1, 4096))
        ASSERT_NEAR(sample, 0.25 * output_gain, 1e-5);
}

TEST(Compressor, SteadyGainFollowsTheStaticCurve)
{
    struct Case
    {
        int threshold, ratio;
        double control;
    };
    // Position 95 is a threshold of about 0.98 and 110 about 2.9, so those four cases stay below
    // it and expect a gain of 1. Only 0.3 against 0.104 is compressed, to a gain of about 0.36.
    for (const Case& c :
         {Case{95, 55, 0.5}, Case{95, 0, 0.9}, Case{64, 127, 0.3}, Case{110, 80, 0.2}, Case{110, 80, 0.9}})
    {
        RecordModule compressor(create_compressor, line);
        unity(compressor);
        compressor.setPosition(3, c.threshold);
        compressor.setPosition(4, c.ratio);
        // Port 1 carries the sound and port 2 the control that sets the gain, so the output over
        // 0.1 is the gain itself.
        compressor.fill(1, 0.1f);
        compressor.fill(2, static_cast<float>(c.control));
        const double heard = compressor.run(1, 44100).back();
        const double t = threshold_of(c.threshold);
        // A control above the threshold is to be brought to t * (control / t)^(1 / ratio);
        // dividing that by the control leaves this power, with an exponent one less.
        const double expected = c.control < t ? 1.0 : std::pow(c.control / t, inverse_ratio_of(c.ratio) - 1);
        EXPECT_NEAR(heard / 0.1, expected, 2e-3) << c.threshold << " " << c.ratio << " " << c.control;
    }
}

TEST(Compressor, AttackAndReleaseMoveTheGainWithTheirTimes)
{
    RecordModule compressor(create_compressor, line);
    unity(compressor);
    compressor.setPosition(3, 64); // 0.1
    compressor.setPosition(4, 127);
    compressor.setPosition(6, 127);
    compressor.setPosition(7, 30);
    compressor.fill(1, 1.0f);
    compressor.fill(2, 0.0f);
    // A silent control lets the gain rest at 1 first, the starting point the attack curve assumes.
    compressor.run(1, 4096);
    compressor.fill(2, 0.8f);
    const std::vector<float> attack = compressor.run(1, 44100);
    const double target = std::pow(0.8 / threshold_of(64), inverse_ratio_of(127) - 1);
    // The detector settles within a millisecond; the gain moves by 2π/(t·rate) of the way each sample.
    const double c = 2 * M_PI / (attack_of(127) * 44100);
    // The target is about 0.139 and c about 0.00284, so after 400 samples the gain should be near
    // 0.139 + 0.861 * 0.32 = 0.41.
    for (int n : {200, 400, 800})
        EXPECT_NEAR(attack[n], target + (1 - target) * std::pow(1 - c, n), 0.01) << n;
    compressor.fill(2, 0.0f);
    const std::vector<float> release = compressor.run(1, 44100);
    const double r = 2 * M_PI / (release_of(30) * 44100);
    for (int n : {2000, 5000, 10000})
        EXPECT_NEAR(release[n], 1 + (target - 1) * std::pow(1 - r, n), 0.01) << n;
}

TEST(Compressor, RatioPositionZeroNeverCompresses)
{
    RecordModule compressor(create_compressor, line);
    unity(compressor);
    compressor.setPosition(3, 0);
    compressor.setPosition(4, 0);
    compressor.fill(1, 0.3f);
    compressor.fill(2, 1.0f);
    for (float sample : compressor.run(1, 4096))
        ASSERT_NEAR(sample, 0.3f, 1e-5f);
}

TEST(Compressor, AnswersInvertTheMappingsForEveryPosition)
{
    RecordModule compressor(create_compressor, line);
    for (int id : {1, 2, 3, 4, 6, 7})
        for (int v = 0; v <= 127; ++v)
        {
            compressor.setPosition(id, v);
            t_message answer;
            ASSERT_TRUE(compressor.get(id, answer));
            EXPECT_EQ(answer.kind, message_int);
            ASSERT_EQ(answer.value.integer, v) << id;
        }
    t_message answer;
    compressor.setPosition(5, 0);
    ASSERT_TRUE(compressor.get(5, answer));
    EXPECT_EQ(answer.value.integer, 0);
    compressor.setPosition(9, 3.0f);
    ASSERT_TRUE(compressor.get(9, answer));
    EXPECT_EQ(answer.value.integer, 1);
    // 8 and 10 are only meter reports and have no value to ask for. The failed call must also
    // clear the message, which still holds the 1 from parameter 9.
    for (int id : {0, 8, 10, 11})
    {
        EXPECT_FALSE(compressor.get(id, answer)) << id;
        EXPECT_EQ(answer.value.integer, 0);
    }
}

TEST(Compressor, AFreshRecordAnswersWithinRange)
{
    RecordModule compressor(create_compressor, line);
    t_message answer;
    // Inverting the gain formula takes a logarithm, which is minus infinity for 0, so the answer
    // has to be held at 0 before it becomes an integer.
    ASSERT_TRUE(compressor.get(1, answer));
    EXPECT_EQ(answer.value.integer, 0); // gain 0: below the knob's travel
}

TEST(Compressor, PositionsBeyondTheTravelAreHeldAtItsEnds)
{
    RecordModule compressor(create_compressor, line);
    compressor.setPosition(1, 100000);
    compressor.setPosition(2, -5);
    compressor.setPosition(6, 1e9f);
    t_message answer;
    compressor.get(1, answer);
    EXPECT_EQ(answer.value.integer, 127);
    compressor.get(2, answer);
    EXPECT_EQ(answer.value.integer, 0);
    compressor.get(6, answer);
    EXPECT_EQ(answer.value.integer, 127);
}

TEST(Compressor, TheStateTextHasEightPaddedLinesAndRoundTrips)
{
    RecordModule compressor(create_compressor, line);
    EXPECT_EQ(compressor.saved("  "), "   in_gain       0\n"
                                      "   out_gain      0\n"
                                      "   threshold     1\n"
                                      "   ratio         1\n"
                                      "   attack        0.005\n"
                                      "   release       0.005\n"
                                      "   on_off        0\n"
                                      "   level_in_out  0\n");
    unity(compressor);
    compressor.setPosition(3, 77);
    compressor.setPosition(4, 33);
    compressor.setPosition(7, 99);
    EXPECT_EQ(saved_after_round_trip(compressor, create_compressor, line), compressor.saved());
}

TEST(Compressor, LoadOrderDoesNotChangeTheCompensation)
{
    RecordModule first(create_compressor, line);
    RecordModule second(create_compressor, line);
    // Loaded values are the formula's own, not positions: ratio 0.25 is already one over the
    // ratio, and on_off 1 means compressing, where the position for it is 0.
    first.load("in_gain 1 out_gain 1 on_off 1 ratio 0.25 threshold 0.05 }");
    second.load("in_gain 1 out_gain 1 on_off 1 threshold 0.05 ratio 0.25 }");
    for (const RecordModule* c : {&first, &second})
    {
        c->fill(1, 0.1f);
        c->fill(2, 0.5f);
    }
    const std::vector<float> a = first.run(1, 8192);
    const std::vector<float> b = second.run(1, 8192);
    EXPECT_EQ(a, b);
    EXPECT_NEAR(a.back(), 0.1 * std::pow(0.5 / 0.05, 0.25 - 1), 1e-4);
}

TEST(Compressor, LoadingReportsEveryParameterOfAnExportedRecord)
{
    RecordModule compressor(create_compressor, line);
    compressor.exportRecord();
    compressor.load("attack 0.01 bogus 3 }");
    // One known key is enough for all eight reports, in the order of the state text, with the
    // switch 5 after the release 7; the unknown key adds none.
    EXPECT_EQ(compressor.sink.ids(), (std::vector<int>{1, 2, 3, 4, 6, 7, 5, 9}));
}

TEST(Compressor, LoadedValuesAreHeldWhereTheFormulasStayFinite)
{
    RecordModule compressor(create_compressor, line);
    // A zero threshold or attack would become a divisor, and a negative release would turn its
    // filter coefficient negative, so each has to be held above 0.
    compressor.load("in_gain 1e30 out_gain -4 threshold 0 ratio 0 attack 0 release -1 on_off 1 }");
    compressor.fill(1, 0.1f);
    compressor.fill(2, 0.5f);
    for (float sample : compressor.run(1, 8192))
        ASSERT_TRUE(std::isfinite(sample));
    t_message answer;
    compressor.get(6, answer);
    EXPECT_EQ(answer.value.integer, 0);
}

TEST(Compressor, LowRatesKeepEveryFilterStable)
{
    // At 1000 Hz the shortest attack, 0.0001 s, makes 2π/(t·rate) about 63. A one-pole step above
    // 2 overshoots further each time, so it has to be limited.
    for (const char* low : {"4000 1024 k", "1000 1024 k"})
    {
        RecordModule compressor(create_compressor, low);
        unity(compressor);
        compressor.setPosition(3, 40);
        compressor.setPosition(4, 127);
        compressor.setPosition(6, 0);
        compressor.setPosition(7, 0);
        // The control switches every 25 samples to keep attack and release taking turns. With a
        // steady 0.5 as the sound, the bound below means a gain between 0 and 1.
        for (int i = 0; i < 1024; ++i)
        {
            compressor.in(1)[i] = 0.5f;
            compressor.in(2)[i] = i % 50 < 25 ? 0.9f : 0.0f;
        }
        for (float sample : compressor.run(1, 16384))
            ASSERT_TRUE(std::isfinite(sample) && sample >= 0.0f && sample <= 0.5f + 1e-5f) << low;
    }
}

TEST(Compressor, TheLedsShowLevelAndReductionEveryTwoThousandAndTwoSamples)
{
    RecordModule compressor(create_compressor, line);
    unity(compressor);
    compressor.setPosition(3, 64);
    compressor.setPosition(4, 127);
    compressor.fill(1, 1.0f);
    compressor.fill(2, 0.8f);
    compressor.run(1, 2001);
    EXPECT_TRUE(compressor.sink.reports.empty());
    compressor.run(1, 1);
    compressor.run(1, 2002 * 4);
    const double gain = std::pow(0.8 / threshold_of(64), inverse_ratio_of(127) - 1);
    ASSERT_FALSE(compressor.sink.under(8).empty());
    // A gain near 0.139 has the logarithm -0.857, so this reads 8.57 cut to 8; the other meter
    // gets -5.71 cut to -5, plus 10, which is 5.
    EXPECT_EQ(compressor.sink.under(8).back().integer, static_cast<int>(std::log10(gain) * -10));
    ASSERT_FALSE(compressor.sink.under(10).empty());
    const int n = static_cast<int>(std::log10(gain) * 6.666666666666666);
    EXPECT_EQ(compressor.sink.under(10).back().integer, n + 10);
}
