/*
 * Drives the noise mallet record through RecordModule and compares its output with a pulse model
 * worked out independently in double precision. Most tests feed a trigger signal block by block,
 * collect the output, then either look for the samples where a pulse starts or divide by the model
 * to recover the noise factor. Tests that compare two records seed both alike, so the noise
 * cancels. Record state carries over from one play to the next, so the order of plays, loads and
 * position changes within a test matters.
 */
#include "modules/modal/noise_mallet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "modal_test_support.h"
#include "modular/records/message.h"
#include "record_module_fixture.h"

using namespace modal_test;

namespace
{
constexpr double noise_mallet_rate = 44100.0;
constexpr float noise_mallet_pulse_level = 1e-9f;
// The third number is the starting cutoff: 500 here reads back as "cutoff 500" in the saved text.
const char line[] = "44100 1024 500 1 n";

// Feeds the trigger in pieces of at most one block, with stiffness and strength held constant on
// inputs 2 and 3. Nothing is reset between calls, so a second call continues the same signal: a
// trigger that ended high and starts high again gives no new rise.
std::vector<float> noise_mallet_play(RecordModule& m, const std::vector<float>& trigger,
                                     float stiffness = 0.0f, float strength = 0.0f)
{
    std::vector<float> heard;
    const int frames = static_cast<int>(trigger.size());
    int done = 0;
    while (done < frames)
    {
        const int n = std::min(frames - done, m.block());
        std::copy(trigger.begin() + done, trigger.begin() + done + n, m.in(1));
        std::fill(m.in(2), m.in(2) + n, stiffness);
        std::fill(m.in(3), m.in(3) + n, strength);
        m.process(n);
        heard.insert(heard.end(), m.out(1), m.out(1) + n);
        done += n;
    }
    return heard;
}

// The samples at which pulses start: the output leaps from the offsets' level (the noise factor alone moves
// it at most twofold).
std::vector<int> noise_mallet_onsets(const std::vector<float>& heard)
{
    // Both conditions are needed. The level test ignores the tiny resting output, and the
    // thousandfold leap ignores samples inside a pulse, where pulse growth and noise together give
    // less than a factor of four. Sample 0 has no predecessor, so the level alone decides.
    std::vector<int> found;
    for (size_t n = 0; n < heard.size(); ++n)
        if (heard[n] > noise_mallet_pulse_level && (n == 0 || heard[n] > 1e3f * heard[n - 1]))
            found.push_back(static_cast<int>(n));
    return found;
}

// The two-stage pulse of a strike from rest with corner F rad/sample and the impulse `strike` (before the
// gain b), without the noise factor.
std::vector<double> noise_mallet_pulse(double corner, double b, double strike, int length)
{
    // The recursion is two equal one-pole stages in series, with the closed form strike * b^2 * (n
    // + 1) * p^n, where p = 1 / (corner + 1). At 500 Hz the corner is about 0.0712 and p about
    // 0.9335, so the pulse peaks some 13 samples after the strike rather than on it.
    const double c = -1.0 / (corner + 1.0);
    std::vector<double> out(length);
    double s1 = strike * b, s2 = 0.0;
    for (int n = 0; n < length; ++n)
    {
        if (n > 0)
            s1 = -c * s1;
        s2 = b * s1 - c * s2;
        out[n] = s2;
    }
    return out;
}

// Every sample is the pulse times a factor in [1, 2). The corner comes through the cheap power of two, good
// to 1e-4: over 400 samples the tail drifts by up to 1e-2.
void expect_noisy_pulse(const std::vector<float>& heard, const std::vector<double>& expected, size_t from)
{
    // The caller must supply enough samples after `from`, as the index is not checked. Stopping at
    // 400 keeps the accumulated corner error within the margins below.
    for (size_t n = 0; n < expected.size() && n < 400; ++n)
    {
        const double factor = heard[from + n] / expected[n];
        ASSERT_GE(factor, 1.0 - 1e-2) << n;
        ASSERT_LT(factor, 2.0 + 2e-2) << n;
    }
}
} // namespace

TEST(NoiseMallet, ARiseStrikesAtOnceAndAHeldTriggerOnlyOnce)
{
    RecordModule m(create_noise_mallet, line);
    ASSERT_TRUE(m.made());
    EXPECT_EQ(noise_mallet_onsets(noise_mallet_play(m, gate(20000, {17, 9000}, 8000))),
              (std::vector<int>{17, 9000}));
}

TEST(NoiseMallet, ThePulseIsTwoStagesTimesANoiseBetweenOneAndTwo)
{
    RecordModule m(create_noise_mallet, line);
    ASSERT_TRUE(m.made());
    noise_mallet_seed(m.record(), 1);
    const std::vector<float> heard = noise_mallet_play(m, gate(3000, {10}, 100));
    const double corner = 2.0 * pi * 500.0 / noise_mallet_rate;
    expect_noisy_pulse(heard, noise_mallet_pulse(corner, std::sqrt(corner) / (corner + 1.0), 1.0, 2990), 10);
    // The factor really varies.
    std::vector<double> factors;
    const std::vector<double> expected =
        noise_mallet_pulse(corner, std::sqrt(corner) / (corner + 1.0), 1.0, 50);
    for (int n = 0; n < 50; ++n)
        factors.push_back(heard[10 + n] / expected[n]);
    // A constant factor would pass the range check above, so the spread over 50 samples is tested
    // as well.
    EXPECT_GT(*std::max_element(factors.begin(), factors.end()) -
                  *std::min_element(factors.begin(), factors.end()),
              0.3);
}

TEST(NoiseMallet, AVoltOfStiffnessAtFullDepthDoublesTheCorner)
{
    RecordModule modulated(create_noise_mallet, line);
    RecordModule doubled(create_noise_mallet, "44100 1024 1000 1 n");
    ASSERT_TRUE(modulated.made() && doubled.made());
    modulated.load("mod1 1 }");
    noise_mallet_seed(modulated.record(), 3);
    noise_mallet_seed(doubled.record(), 3);
    // The same seed gives both records the same noise, which leaves the corner as the only
    // possible difference: 500 raised by one volt at depth 1 against a plain 1000.
    const std::vector<float> a = noise_mallet_play(modulated, gate(2000, {0}, 100), 1.0f);
    const std::vector<float> b = noise_mallet_play(doubled, gate(2000, {0}, 100), 0.0f);
    for (size_t n = 0; n < a.size(); ++n)
        ASSERT_NEAR(a[n], b[n], 1e-3 * std::fabs(b[n]) + 1e-30) << n;
}

TEST(NoiseMallet, TheStrengthInputScalesTheImpulseByItsDepth)
{
    RecordModule m(create_noise_mallet, line);
    ASSERT_TRUE(m.made());
    m.load("mod2 1 strength 0.5 }");
    // A draw near 0 leaves the factor at the float rounding of the pulse's tail: one fixed run.
    noise_mallet_seed(m.record(), 1);
    // Depth 1, strength 0.5 and 2.0 on input 3 must give an impulse of 2.0, twice that of the
    // unmodulated pulse test.
    const std::vector<float> heard = noise_mallet_play(m, gate(1000, {0}, 100), 0.0f, 2.0f);
    const double corner = 2.0 * pi * 500.0 / noise_mallet_rate;
    expect_noisy_pulse(heard, noise_mallet_pulse(corner, std::sqrt(corner) / (corner + 1.0), 2.0, 1000), 0);
}

TEST(NoiseMallet, BetweenStrikesTheOutputNeverChangesSign)
{
    RecordModule m(create_noise_mallet, line);
    ASSERT_TRUE(m.made());
    const std::vector<float> heard = noise_mallet_play(m, gate(44100, {0, 20000}, 300));
    expect_clean(heard);
    // The pulse alone would fall below the float range after roughly 1600 samples, so staying
    // strictly positive until the strike at 20000 also depends on the small resting offset.
    for (float v : heard)
        ASSERT_GT(v, 0.0f);
}

TEST(NoiseMallet, TheTrigMessageStrikesOnceInTheNextBlockEvenWithTheTriggerHigh)
{
    RecordModule m(create_noise_mallet, line, 512);
    ASSERT_TRUE(m.made());
    // Uses up the strike from the initial rise and lets its pulse die away while the trigger stays
    // high. The onset found below can then come only from the message.
    noise_mallet_play(m, std::vector<float>(8000, 1.0f));
    m.setPosition(3, 1);
    EXPECT_EQ(noise_mallet_onsets(noise_mallet_play(m, std::vector<float>(8000, 1.0f))), std::vector<int>{0});
}

TEST(NoiseMallet, ALoadedStiffnessWaitsForTheNextStrike)
{
    RecordModule loaded(create_noise_mallet, line);
    RecordModule kept(create_noise_mallet, line);
    ASSERT_TRUE(loaded.made() && kept.made());
    noise_mallet_seed(loaded.record(), 5);
    noise_mallet_seed(kept.record(), 5);
    const std::vector<float> first = gate(400, {0}, 100);
    EXPECT_EQ(noise_mallet_play(loaded, first), noise_mallet_play(kept, first));
    loaded.load("cutoff 2000 }");
    const std::vector<float> tail(400, 0.0f);
    // Exact equality holds only while both records run in step from the same seed. The zero
    // trigger also makes the next gate a fresh rise, which is when the new cutoff takes effect.
    EXPECT_EQ(noise_mallet_play(loaded, tail), noise_mallet_play(kept, tail));
    const std::vector<float> again = gate(400, {0}, 100);
    EXPECT_NE(noise_mallet_play(loaded, again), noise_mallet_play(kept, again));
}

// The per-sample form: no square root in the gain, a strike ten times the strength, linear in the
// strength input.
TEST(NoiseMallet, TheSingleSampleSlotStrikesWithItsOwnImpulse)
{
    RecordModule m(create_noise_mallet, line);
    ASSERT_TRUE(m.made());
    m.load("mod2 0.5 }");
    noise_mallet_seed(m.record(), 1);
    std::vector<float> heard;
    for (int n = 0; n < 500; ++n)
    {
        m.in(1)[0] = n < 50 ? 1.0f : 0.0f;
        m.in(2)[0] = 0.0f;
        m.in(3)[0] = 2.0f;
        // Each tick handles one sample, read from and written to index 0 of the buffers. The
        // trigger stays high for 50 ticks but must strike only once.
        m.record()->tick(m.record());
        heard.push_back(m.out(1)[0]);
    }
    // The impulse is 10 * (5 * 0.5 * 2 + 1) = 60. With b = corner / (corner + 1), about 0.0665,
    // the first sample is about 0.265 before the noise factor.
    const double corner = 2.0 * pi * 500.0 / noise_mallet_rate;
    expect_noisy_pulse(
        heard, noise_mallet_pulse(corner, corner / (corner + 1.0), 10.0 * (5.0 * 0.5 * 2.0 + 1.0), 500), 0);
}

TEST(NoiseMallet, MessagesReadBackToTheirPositions)
{
    RecordModule m(create_noise_mallet, line);
    ASSERT_TRUE(m.made());
    m.setPosition(1, 0);
    EXPECT_NE(m.saved().find(" cutoff       16\n"), std::string::npos);
    m.setPosition(1, 127);
    // Position p maps to 2^(4 + p / 19.5), so 0 gives 16 and 127 gives about 1461.
    EXPECT_NEAR(saved_value(m.saved(), "cutoff"), std::exp2(4.0 + 127.0 / 19.5), 0.5);
    struct Case
    {
        int id;
        int tolerance;
    };
    // The stiffness reads back in steps of 1.5 positions.
    for (const Case& c : {Case{1, 2}, Case{2, 0}, Case{4, 1}, Case{5, 1}})
        for (int position : {0, 1, 20, 64, 100, 127})
        {
            m.setPosition(c.id, position);
            t_message answer;
            ASSERT_TRUE(m.get(c.id, answer));
            EXPECT_NEAR(answer.value.integer, position, c.tolerance) << "id " << c.id;
        }
    t_message answer;
    EXPECT_FALSE(m.get(6, answer));
}

TEST(NoiseMallet, PatchTextRoundTripsAndReportsItsParameters)
{
    RecordModule m(create_noise_mallet, line);
    ASSERT_TRUE(m.made());
    EXPECT_EQ(m.saved(""), " cutoff       500\n"
                           " strength     1\n"
                           " mod1         0\n"
                           " mod2         0\n");
    // Gives positions 38, 51, 77 and 90, all different, so swapped parameters would show up in the
    // text.
    for (int id : {1, 2, 4, 5})
        m.setPosition(id, 25 + 13 * id);
    EXPECT_EQ(saved_after_round_trip(m, create_noise_mallet, line), m.saved());
    m.exportRecord();
    // Drops what the export reported, so the ids checked below come from the load alone. Loading
    // one parameter still reports all four.
    m.sink.clear();
    m.load("strength 1.5 }");
    EXPECT_EQ(m.sink.ids(), (std::vector<int>{1, 2, 4, 5}));
}

TEST(NoiseMallet, SeededRecordsMakeTheSameNoise)
{
    RecordModule a(create_noise_mallet, line);
    RecordModule b(create_noise_mallet, line);
    ASSERT_TRUE(a.made() && b.made());
    noise_mallet_seed(a.record(), 11);
    noise_mallet_seed(b.record(), 11);
    const std::vector<float> g = gate(2000, {0}, 100);
    const std::vector<float> first = noise_mallet_play(a, g);
    EXPECT_EQ(first, noise_mallet_play(b, g));
    // Both records have just played the same input from the same seed, so the new seeds are the
    // only difference between them.
    noise_mallet_seed(a.record(), 11);
    noise_mallet_seed(b.record(), 12);
    EXPECT_NE(noise_mallet_play(a, g), noise_mallet_play(b, g));
}
