// The stereo limiter: transparent below its detector, the 64:1 curve above it, its attack and release
// times, the clip at full scale, the two indicators and their windows, reset, and rates far below the
// usual ones.
#include "modules/studio/qel_limiter.h"
#include "record_module_fixture.h"
#include "studio_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Rate, block size and name, in that order. The sample counts in the tests below assume 44100 Hz
// and blocks of 1024.
const char* const qel_limiter_line = "44100 1024 l";

// The steady gain for a level above the detector (1/1.4).
double qel_limiter_static_gain(double level)
{
    // The detector sees 1.4 times the level, and above 1 the gain is that value to the power
    // -63/64. Level 0.8 gives a gain of 0.894 and an output of 0.716, and level 2 gives 0.363 and
    // 0.726, so 2.5 times the input adds little over 1 %.
    return std::pow(1.4 * level, -63.0 / 64.0);
}
} // namespace

TEST(QelLimiter, BelowTheDetectorTheSignalPassesOneSampleLate)
{
    RecordModule limiter(create_qel_limiter, qel_limiter_line);
    std::vector<float> left(1024), right(1024);
    for (int i = 0; i < 1024; ++i)
    {
        // Both peaks stay just under 1/1.4 = 0.714: the detector sees at most 0.98 and 0.994, so
        // the gain has to stay at 1.
        left[i] = 0.7f * std::sin(0.05f * i);
        right[i] = -0.71f * std::cos(0.031f * i);
    }
    limiter.feed(1, left);
    limiter.feed(2, right);
    limiter.process(1024);
    EXPECT_EQ(limiter.out(1)[0], 0.0f);
    for (int i = 1; i < 1024; ++i)
    {
        ASSERT_NEAR(limiter.out(1)[i], left[i - 1], 1e-6f) << i;
        ASSERT_NEAR(limiter.out(2)[i], right[i - 1], 1e-6f) << i;
    }
}

TEST(QelLimiter, ASteadyLevelSettlesOnTheSixtyFourToOneCurve)
{
    for (double level : {0.8, 1.0, 2.0, 5.0})
    {
        RecordModule limiter(create_qel_limiter, qel_limiter_line);
        limiter.fill(1, static_cast<float>(level));
        // The right channel runs at half level to show that the louder side sets one gain for
        // both. At level 0.8 it carries 0.4, below the detector on its own, yet it is still scaled
        // by 0.894.
        limiter.fill(2, static_cast<float>(-level / 2));
        const std::vector<float> heard = limiter.run(1, 4096);
        EXPECT_NEAR(heard.back(), level * qel_limiter_static_gain(level), 1e-4) << level;
        EXPECT_NEAR(limiter.out(2)[1023], -level / 2 * qel_limiter_static_gain(level), 1e-4) << level;
    }
}

TEST(QelLimiter, AttackTakesAboutAMillisecondAndReleaseAThirdOfASecond)
{
    RecordModule limiter(create_qel_limiter, qel_limiter_line);
    const double level = 2.0;
    const double peak = 1.4 * level;
    limiter.fill(1, static_cast<float>(level));
    limiter.fill(2, 0.0f);
    // 4410 samples are about 141 attack time constants, so the envelope stands at its peak of 2.8
    // when the release below begins.
    const std::vector<float> attack = limiter.run(1, 4410);
    // From its fresh (zero) state the envelope climbs towards the peak with the 225 Hz corner; the output
    // is clipped until the gain falls below 1/2.
    const double tau_attack = 44100 / (2 * M_PI * 225);
    // The time constant is 31.2 samples and the gain passes 1/2 after about 40, so these three
    // points lie beyond the clipped stretch. At n = 80 the envelope is 2.59 and the output 0.78.
    for (int n : {80, 100, 150})
    {
        const double envelope = peak * (1.0 - std::exp(-(n + 1) / tau_attack));
        EXPECT_NEAR(attack[n], level * std::pow(envelope, -63.0 / 64.0), 0.02) << n;
    }
    // Release towards 1 with the 0.54 Hz corner.
    limiter.fill(1, 0.1f);
    const std::vector<float> release = limiter.run(1, 44100);
    // One release time constant is 12998 samples, or 0.295 s. By then the excess over 1 has shrunk
    // from 1.8 to 0.66, so an input of 0.1 comes out near 0.061.
    const int tau_release = static_cast<int>(std::lround(44100 / (2 * M_PI * 0.54)));
    const double released = 1.0 + (peak - 1.0) * std::exp(-1.0);
    EXPECT_NEAR(release[tau_release], 0.1 * std::pow(released, -63.0 / 64.0), 2e-3);
}

TEST(QelLimiter, AJumpFarAboveFullScaleIsClippedAndLightsBothIndicators)
{
    RecordModule limiter(create_qel_limiter, qel_limiter_line);
    limiter.fill(1, 0.0f);
    limiter.fill(2, 0.0f);
    limiter.run(1, 100);
    limiter.fill(1, 20.0f);
    limiter.fill(2, -20.0f);
    limiter.process(1024);
    // Index 1 holds the first loud sample, one sample late. Bringing 20 under full scale needs a
    // gain below 1/20, which the attack cannot reach in two samples, so the clip has to act.
    EXPECT_EQ(limiter.out(1)[1], 1.0f);
    EXPECT_EQ(limiter.out(2)[1], -1.0f);
    // 100 + 1024 + 876 makes 2000 samples, one short of the window.
    const std::vector<float> heard = limiter.run(1, 876);
    for (float sample : heard)
        ASSERT_LE(std::fabs(sample), 1.0f);
    // Nothing is reported before the first window of 2001 samples ends.
    EXPECT_TRUE(limiter.sink.reports.empty());
    limiter.run(1, 1);
    ASSERT_EQ(limiter.sink.under(10).size(), 1u);
    EXPECT_EQ(limiter.sink.under(10)[0].integer, 1);
    ASSERT_EQ(limiter.sink.under(20).size(), 1u);
    EXPECT_EQ(limiter.sink.under(20)[0].integer, 1);
}

TEST(QelLimiter, IndicatorsGoOutAfterACleanWindowAndReportEachChangeOnce)
{
    RecordModule limiter(create_qel_limiter, qel_limiter_line);
    limiter.fill(1, 3.0f);
    limiter.fill(2, 3.0f);
    // Three windows pass with the limiter working throughout, yet each indicator reports only its
    // first change.
    limiter.run(1, 2001 * 3);
    EXPECT_EQ(limiter.sink.under(10).size(), 1u);
    limiter.fill(1, 0.0f);
    limiter.fill(2, 0.0f);
    // The release takes seconds: the gain climbs back above 0.98 long before the envelope reaches 1.
    limiter.run(1, 44100 * 4);
    // From an envelope of 4.2, the gain passes 0.98 after about five release time constants, or
    // 1.5 s, well inside the four seconds run.
    ASSERT_EQ(limiter.sink.under(10).size(), 2u);
    EXPECT_EQ(limiter.sink.under(10)[1].integer, 0);
    ASSERT_EQ(limiter.sink.under(20).size(), 2u);
    EXPECT_EQ(limiter.sink.under(20)[1].integer, 0);
}

TEST(QelLimiter, ResetForgetsTheEnvelopeAndTheHeldSample)
{
    RecordModule limiter(create_qel_limiter, qel_limiter_line);
    limiter.fill(1, 4.0f);
    limiter.fill(2, 4.0f);
    limiter.run(1, 1000);
    limiter.record()->reset(limiter.record());
    limiter.fill(1, 0.5f);
    limiter.fill(2, 0.5f);
    const std::vector<float> heard = limiter.run(1, 3);
    EXPECT_EQ(heard[0], 0.0f);
    // Had the envelope stayed at 5.6, this sample would come out near 0.09 instead of 0.5.
    EXPECT_NEAR(heard[1], 0.5f, 1e-6f);
}

TEST(QelLimiter, HasNoParametersAndAnswersNoIndicatorIds)
{
    RecordModule limiter(create_qel_limiter, qel_limiter_line);
    EXPECT_EQ(limiter.saved(), "");
    t_message answer;
    EXPECT_FALSE(limiter.get(10, answer));
    EXPECT_FALSE(limiter.get(20, answer));
}

TEST(QelLimiter, VeryLowRatesStayStable)
{
    // Both rates put the 225 Hz attack corner above the sample rate itself, where a filter
    // coefficient could easily leave its stable range.
    for (const char* low : {"200 1024 l", "1 1024 l"})
    {
        RecordModule limiter(create_qel_limiter, low);
        for (int i = 0; i < 1024; ++i)
        {
            limiter.in(1)[i] = (i % 3 - 1) * 5.0f;
            limiter.in(2)[i] = (i % 5 - 2) * 0.3f;
        }
        for (float sample : limiter.run(1, 8192))
            ASSERT_TRUE(std::isfinite(sample) && std::fabs(sample) <= 1.0f) << low;
    }
}
