// The maker-prefixed compressors: the static curve (threshold, ratio, hard and soft knee, side-chain gain,
// peak and RMS detection), the attack and release times, ramps and jumps, the meters and readouts, the
// stereo type's linked detection and on/off fade, and the guards on values set directly and on low rates.
#include "modules/studio/qel_compressors.h"
#include "record_module_fixture.h"
#include "studio_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// The time constants and sample counts in this file are worked out for the 44100 in this line; the
// low-rate test brings its own lines.
const char* const qel_compressors_line = "44100 1024 c";

// The knee applied to d, the level over the threshold.
double knee(double d, bool soft)
{
    // With a hard knee a level below the threshold becomes exactly 1, which static_gain turns into
    // unity gain.
    if (!soft)
        return std::max(d, 1.0);
    if (d <= 0.2)
        return 1.0;
    // The parabola joins both straight parts without a corner. At d = 0.2 it gives 1 with slope 0,
    // and at d = 1.8 it gives 0.8 + 1 = 1.8 with slope 1. At the threshold itself, d = 1, it gives
    // 0.25 * 0.8 + 1 = 1.2, so reduction begins well below the threshold.
    if (d < 1.8)
        return std::pow((d - 0.2) * 0.625, 2) * 0.8 + 1.0;
    return d;
}

// The steady gain for a control level (1.0 = port level 0.1).
double static_gain(double level, double threshold_db, double ratio, bool soft)
{
    const double d = knee(level * std::pow(10.0, -threshold_db / 20), soft);
    // An excess of d should leave as d^(1/ratio), so the gain is that divided by d. With d = 2 and
    // ratio 4 it is 2^-0.75, about 0.595. Ratio 1 makes the exponent 0 and the gain 1 at any
    // level.
    return d > 1.0 ? std::pow(d, 1.0 / ratio - 1.0) : 1.0;
}

std::string settings(double threshold_db, double ratio, bool soft)
{
    return "threshold " + std::to_string(threshold_db) + " ratio " + std::to_string(ratio) +
           " soft_knee_on " + (soft ? "1" : "0") + " }";
}
} // namespace

TEST(QelCompressor, SteadyGainFollowsThresholdRatioAndKnee)
{
    struct Case
    {
        double level, threshold_db, ratio;
        bool soft;
    };
    // The soft cases cover the start of the knee (level 0.2 at 0 dB), its inside and the straight
    // part above it. A negative threshold raises d: level 0.1 at -12 dB gives d = 0.398, which is
    // already in the soft knee and yields a gain near 0.989. Ratio 1 at level 5 must leave the
    // signal alone.
    const Case cases[] = {
        {2.0, 0, 4, false},  {0.5, 0, 4, false},   {1.0, 0, 4, true},    {0.2, 0, 8, true},
        {1.5, 0, 8, true},   {4.0, 6, 2, false},   {3.0, -12, 16, true}, {5.0, 0, 1, false},
        {0.9, -3, 3, false}, {0.1, -12, 16, true},
    };
    for (const Case& c : cases)
    {
        RecordModule compressor(create_qel_compressor, qel_compressors_line);
        compressor.load(settings(c.threshold_db, c.ratio, c.soft));
        compressor.fill(1, 0.05f);
        compressor.fill(2, static_cast<float>(c.level / 10));
        // A second of constant input lets the envelope settle, so the last sample divided by the
        // input is the steady gain.
        const std::vector<float> heard = compressor.run(1, 44100);
        EXPECT_NEAR(heard.back() / 0.05, static_gain(c.level, c.threshold_db, c.ratio, c.soft), 1e-3)
            << c.level << " " << c.threshold_db << " " << c.ratio << " " << c.soft;
    }
}

TEST(QelCompressor, SideChainGainScalesTheControlAndOutputGainTheResult)
{
    RecordModule compressor(create_qel_compressor, qel_compressors_line);
    compressor.load("ratio 4 side_chain_gain 6 output_gain -6 }");
    compressor.fill(1, 0.05f);
    compressor.fill(2, 0.1f);
    const double heard = compressor.run(1, 44100).back();
    // The side-chain gain acts before the curve and the output gain after it. A control of 0.1 is
    // level 1.0, raised by 6 dB to 1.995; ratio 4 gives a gain of 0.596, and the -6 dB at the
    // output brings it to about 0.299. The knee is not loaded, so the test also relies on a hard
    // knee by default.
    EXPECT_NEAR(heard / 0.05, std::pow(10.0, -6.0 / 20) * static_gain(std::pow(10.0, 6.0 / 20), 0, 4, false),
                1e-3);
}

TEST(QelCompressor, ASilentControlOrRatioOneLeavesOnlyTheOutputGain)
{
    for (const char* state : {"ratio 16 output_gain 12 }", "ratio 1 output_gain 12 threshold -12 }"})
    {
        RecordModule compressor(create_qel_compressor, qel_compressors_line);
        compressor.load(state);
        compressor.fill(1, 0.02f);
        // The trailing space in the search keeps "ratio 16" from matching. So the ratio 1 state
        // gets a control of 0.5, level 5 and well over its threshold, while the ratio 16 state
        // gets silence. Both must give 0.02 times 3.98 from the first sample on, which also
        // requires loaded gains to apply without a ramp.
        compressor.fill(2, std::string(state).find("ratio 1 ") == 0 ? 0.5f : 0.0f);
        for (float sample : compressor.run(1, 4096))
            ASSERT_NEAR(sample, 0.02 * std::pow(10.0, 12.0 / 20), 1e-6) << state;
    }
}

TEST(QelCompressor, TheRmsDetectorReadsASineAtItsRootMeanSquare)
{
    RecordModule compressor(create_qel_compressor, qel_compressors_line);
    compressor.load("ratio 4 rms_on 1 }");
    compressor.fill(1, 0.05f);
    const double amplitude = 3.0; // internal level
    for (int i = 0; i < 1024; ++i)
        compressor.in(2)[i] = static_cast<float>(amplitude / 10 * std::sin(2 * M_PI * 5000.0 * i / 44100));
    // 5 kHz fits the block nearly whole; the envelope smooths the rest.
    const std::vector<float> heard = compressor.run(1, 44100);
    // The root mean square of amplitude 3 is 2.12, for a gain of about 0.569. Reading the peak
    // instead would give 3^-0.75, about 0.439, so the tolerance of 0.02 still tells the two
    // detectors apart.
    EXPECT_NEAR(heard.back() / 0.05, static_gain(amplitude / std::sqrt(2.0), 0, 4, false), 0.02);
}

TEST(QelCompressor, AttackAndReleaseFollowTheirCorners)
{
    RecordModule compressor(create_qel_compressor, qel_compressors_line);
    compressor.load("ratio 16 attack 2 release 50 }");
    compressor.fill(1, 0.05f);
    compressor.fill(2, 0.0f);
    // Settling on a silent control puts the envelope at rest, so that index 0 of the next run is
    // the moment the control steps up.
    compressor.run(1, 44100);
    const double d = 4.0;
    compressor.fill(2, static_cast<float>(d / 10));
    const std::vector<float> attack = compressor.run(1, 44100);
    // Corners of 45/attack Hz and 216/release Hz: time constants of 7.07 ms and 36.8 ms.
    const double tau_attack = 44100 / (2 * M_PI * 45.0 / 2);
    for (double k : {0.5, 1.0, 2.0})
    {
        const int n = static_cast<int>(k * tau_attack);
        // The envelope rises from 1, the hard knee's floor, and not from 0. After one time
        // constant, about 312 samples, it is 1 + 3 * 0.632 = 2.90, and the gain is 2.90^(-15/16),
        // about 0.37.
        const double envelope = 1.0 + (d - 1.0) * (1.0 - std::exp(-n / tau_attack));
        EXPECT_NEAR(attack[n] / 0.05, std::pow(envelope, 1.0 / 16 - 1), 0.01) << k;
    }
    compressor.fill(2, 0.0f);
    const std::vector<float> release = compressor.run(1, 44100);
    const double tau_release = 44100 / (2 * M_PI * 216.0 / 50);
    for (double k : {0.5, 1.0, 2.0})
    {
        const int n = static_cast<int>(k * tau_release);
        // The fall also ends at 1: after one release constant, about 1625 samples, the envelope is
        // 1 + 3 * 0.368 = 2.10 and the gain about 0.50.
        const double envelope = 1.0 + (d - 1.0) * std::exp(-n / tau_release);
        EXPECT_NEAR(release[n] / 0.05, std::pow(envelope, 1.0 / 16 - 1), 0.01) << k;
    }
}

TEST(QelCompressor, AMessageRampsOverFourThousandSamplesAndALoadJumps)
{
    RecordModule compressor(create_qel_compressor, qel_compressors_line);
    compressor.fill(1, 0.01f);
    compressor.fill(2, 0.0f);
    // These 1024 samples leave the ten-sample tick counter at 4, which is why the first tick of
    // the next run comes after six more samples.
    compressor.run(1, 1024);
    compressor.setPosition(30, 127); // +20 dB
    const std::vector<float> heard = compressor.run(1, 4100);
    // The ticks run on from the last call (samples 6, 16, ...); after tick n the gain is 20·n/400 dB.
    EXPECT_NEAR(heard[5], 0.01, 1e-7);
    // By index 1999 the ramp has made 200 of its 400 ticks, which is half of the 20 dB.
    EXPECT_NEAR(heard[1999], 0.01 * std::pow(10.0, 10.0 / 20), 1e-5);
    EXPECT_NEAR(heard[4000], 0.1, 1e-5);
    compressor.load("output_gain -20 }");
    EXPECT_NEAR(compressor.run(1, 1)[0], 0.001, 1e-7);
}

TEST(QelCompressor, MetersLightTheirLedsAndPostReadoutsAtTheNextBlock)
{
    RecordModule compressor(create_qel_compressor, qel_compressors_line);
    compressor.load("ratio 4 }");
    compressor.fill(1, 0.1f);
    compressor.fill(2, 0.2f);
    compressor.run(1, 2001);
    ASSERT_EQ(compressor.sink.under(15).size(), 1u);
    EXPECT_EQ(compressor.sink.under(15)[0].integer, 9); // 6.02 dB: int(6.02/3 + 7)
    compressor.run(1, 2001);
    const double reduction_db = -20 * std::log10(static_gain(2.0, 0, 4, false));
    ASSERT_FALSE(compressor.sink.under(20).empty());
    // The steady reduction for level 2 at ratio 4 is about 4.52 dB, which gives int(2.26 + 1) = 3.
    // The output level is the same amount below 0 dB, because the audio input of 0.1 is itself
    // level 1.0, so the LED checked next is int(-1.5 + 7) = 5.
    EXPECT_EQ(compressor.sink.under(20).back().integer, static_cast<int>(reduction_db * 0.5 + 1));
    ASSERT_FALSE(compressor.sink.under(31).empty());
    EXPECT_EQ(compressor.sink.under(31).back().integer, static_cast<int>(-reduction_db / 3 + 7));
    // The control level has not changed, so a second metering pass must not report its LED again.
    EXPECT_EQ(compressor.sink.under(15).size(), 1u);
    // Each block starts by posting the readouts that moved by more than 0.3 dB.
    compressor.process(1);
    ASSERT_FALSE(compressor.sink.under(40).empty());
    EXPECT_NEAR(compressor.sink.under(40).back().real, 20 * std::log10(2.0), 1e-3);
    ASSERT_FALSE(compressor.sink.under(42).empty());
    EXPECT_NEAR(compressor.sink.under(42).back().real, reduction_db, 1e-2);
    ASSERT_FALSE(compressor.sink.under(44).empty());
    EXPECT_NEAR(compressor.sink.under(44).back().real, -reduction_db, 1e-2);
    // Unchanged readouts are not posted again.
    compressor.sink.clear();
    compressor.process(1);
    EXPECT_TRUE(compressor.sink.under(40).empty());
}

TEST(QelCompressor, TheFirstReductionLedShowsWhetherTheInputIsAboveTheThreshold)
{
    struct Case
    {
        float control;
        bool soft;
        int led;
    };
    // Below the threshold with no reduction: dark; soft knee at the threshold: 1.2 dB of reduction, lit.
    for (const Case& c : {Case{0.05f, false, 0}, Case{0.1f, true, 1}})
    {
        RecordModule compressor(create_qel_compressor, qel_compressors_line);
        compressor.load(settings(0, 4, c.soft));
        compressor.fill(1, 0.1f);
        compressor.fill(2, c.control);
        compressor.run(1, 2001 * 2);
        const std::vector<RecordedReport> leds = compressor.sink.under(20);
        // LEDs report only changes, so no report at all counts as dark. The reduction formula
        // alone gives int(0 + 1) = 1 at 0 dB; a control below the threshold must therefore be
        // recognised separately to stay at 0.
        EXPECT_EQ(leds.empty() ? 0 : leds.back().integer, c.led) << c.control;
    }
}

TEST(QelCompressor, SilenceReadsAsAFiniteFloor)
{
    RecordModule compressor(create_qel_compressor, qel_compressors_line);
    compressor.fill(1, 0.0f);
    compressor.fill(2, 0.0f);
    compressor.run(1, 2001);
    compressor.process(1);
    ASSERT_EQ(compressor.sink.under(40).size(), 1u);
    EXPECT_TRUE(std::isfinite(compressor.sink.under(40)[0].real));
    // The logarithm of a zero level would be minus infinity, so the readout needs a finite floor.
    // The LED and the reduction readout stay unposted, as neither has moved from its resting
    // value.
    EXPECT_LT(compressor.sink.under(40)[0].real, -150.0f);
    EXPECT_TRUE(compressor.sink.under(15).empty());
    EXPECT_TRUE(compressor.sink.under(42).empty());
}

TEST(QelCompressor, ValuesSetDirectlyAreHeldWithinTheirRanges)
{
    RecordModule compressor(create_qel_compressor, qel_compressors_line);
    // Values set this way do not pass through the 0 to 127 positions, so they can arrive out of
    // range. Ids 13, 14 and 12 must stop at their lower ends 0.1, 1 and 1, and id 11 at its upper
    // end 12. The zero matters most: a corner computed as a constant over the time would divide by
    // it.
    compressor.setValue(13, 0.0f);
    compressor.setValue(14, -5.0f);
    compressor.setValue(12, 0.25f);
    compressor.setValue(11, 400.0f);
    EXPECT_FLOAT_EQ(parameter_value(compressor.record(), 13), 0.1f);
    EXPECT_FLOAT_EQ(parameter_value(compressor.record(), 14), 1.0f);
    EXPECT_FLOAT_EQ(parameter_value(compressor.record(), 12), 1.0f);
    EXPECT_FLOAT_EQ(parameter_value(compressor.record(), 11), 12.0f);
    compressor.fill(1, 0.1f);
    compressor.fill(2, 0.3f);
    for (float sample : compressor.run(1, 8192))
        ASSERT_TRUE(std::isfinite(sample));
}

TEST(QelCompressor, LowRatesAndShortTimesStayStable)
{
    for (const char* low : {"4000 1024 c", "100 1024 c"})
    {
        RecordModule compressor(create_qel_compressor, low);
        // An attack of 0.1 puts the corner at 450 Hz and a release of 1 at 216 Hz. Both are far
        // above half of a 100 Hz rate, where a one-pole step worked out directly from the corner
        // would overshoot.
        compressor.load("ratio 16 attack 0.1 release 1 rms_on 1 }");
        for (int i = 0; i < 1024; ++i)
        {
            compressor.in(1)[i] = 0.1f;
            // The sign flips every two samples and the size jumps between levels 5 and 0.01 every
            // 32, which keeps the envelope switching between attack and release. The output must
            // stay above zero and never exceed the input, so the gain has to remain between 0 and
            // 1.
            compressor.in(2)[i] = (i % 4 < 2 ? 1.0f : -1.0f) * (i % 64 < 32 ? 0.5f : 0.001f);
        }
        for (float sample : compressor.run(1, 8192))
            ASSERT_TRUE(std::isfinite(sample) && sample > 0.0f && sample <= 0.1f + 1e-6f) << low;
    }
}

TEST(QelStCompressor, DetectionIsLinkedThroughTheLargerControl)
{
    RecordModule compressor(create_qel_st_compressor, qel_compressors_line);
    EXPECT_STREQ(compressor.record()->type_name, "qel_st_compressor");
    compressor.load("ratio 4 }");
    compressor.fill(1, 0.05f);
    compressor.fill(2, -0.03f);
    compressor.fill(3, 0.02f);
    compressor.fill(4, -0.3f);
    compressor.run(1, 44100);
    // The controls are compared by magnitude, so -0.3 wins over 0.02 and sets level 3 for both
    // channels. The gain is about 0.439, giving 0.0219 and -0.0132. Detecting each channel alone
    // would leave the first one unreduced, as its level is only 0.2.
    const double g = static_gain(3.0, 0, 4, false);
    EXPECT_NEAR(compressor.out(1)[1023], 0.05 * g, 1e-4);
    EXPECT_NEAR(compressor.out(2)[1023], -0.03 * g, 1e-4);
}

TEST(QelStCompressor, SwitchingOffFadesToTheDryInputAndPostsSilentReadouts)
{
    RecordModule compressor(create_qel_st_compressor, qel_compressors_line);
    compressor.load("ratio 8 }");
    compressor.fill(1, 0.05f);
    compressor.fill(2, 0.04f);
    compressor.fill(3, 0.3f);
    compressor.fill(4, 0.0f);
    compressor.run(1, 44100);
    const float wet = compressor.out(1)[1023];
    compressor.sink.clear();
    compressor.setPosition(65535, 0);
    const std::vector<float> fading = compressor.run(1, 4100);
    // At level 3 and ratio 8 the wet output is about 0.0191, so halfway through the fade the
    // output should be near 0.0346. By the last sample the dry input must come through exactly,
    // with no trace of the gain left.
    EXPECT_NEAR(fading[2000], 0.5f * (wet + 0.05f), 2e-3f);
    EXPECT_EQ(fading[4099], 0.05f);
    // Switching off posts one set of readouts: -100000 stands for silence on the two levels, while
    // the reduction goes to 0. After that nothing may be posted for as long as the module stays
    // off.
    ASSERT_EQ(compressor.sink.under(40).size(), 1u);
    EXPECT_EQ(compressor.sink.under(40)[0].real, -100000.0f);
    EXPECT_EQ(compressor.sink.under(42)[0].real, 0.0f);
    EXPECT_EQ(compressor.sink.under(44)[0].real, -100000.0f);
    compressor.sink.clear();
    for (float sample : compressor.run(1, 8192))
        ASSERT_EQ(sample, 0.05f);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(compressor.out(2)[i], 0.04f);
    EXPECT_TRUE(compressor.sink.reports.empty());
}

TEST(QelStCompressor, OnlyTheStereoTypeHasTheSwitch)
{
    RecordModule mono(create_qel_compressor, qel_compressors_line);
    RecordModule stereo(create_qel_st_compressor, qel_compressors_line);
    EXPECT_EQ(mono.saved().find("on_off"), std::string::npos);
    EXPECT_NE(stereo.saved().find("on_off"), std::string::npos);
    EXPECT_EQ(saved_after_round_trip(stereo, create_qel_st_compressor, qel_compressors_line), stereo.saved());
    EXPECT_EQ(mono.record()->input_count, 2);
    EXPECT_EQ(stereo.record()->input_count, 4);
    EXPECT_EQ(stereo.record()->output_count, 2);
}
