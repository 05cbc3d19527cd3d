// The maker-prefixed choruses: where each voice settles and how it reads, the voice count, the stereo
// spread, the modulation and its limits, the one-sample-per-sample walk after a jump, the dry/wet mix,
// the stst type's two lines, and the delay shown to the editor.
#include "delay_taps.h"
#include "modules/studio/qel_choruses.h"
#include "record_module_fixture.h"
#include "studio_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Every test here but the high-rate one creates its chorus at this rate, so the sample counts
// worked out from it must change along with their creation strings.
const double rate = 44100.0;

// Turns milliseconds into the delay in samples of a voice with scale 1. The cast rounds the
// product to a float before the half sample comes off: 12 ms gives 529.2 - 0.5 = 528.7.
double base_delay(double ms)
{
    return static_cast<float>(rate * 0.001 * ms) - 0.5;
}

// Voice k settles at the base delay times scales[k], and the modulation moves it by swings[k]. The
// swings alternate in sign, so one modulation value lengthens some voices and shortens the others.
// For 12 ms the four delays are about 528.7, 687.3, 898.8 and 1163.1 samples.
const double scales[] = {1.0, 1.3, 1.7, 2.2};
const double swings[] = {0.007, -0.008272727, 0.012090909, -0.014636364};

// Compares a heard impulse response with the expected one, starting at sample 1, so an undelayed
// part at sample 0 goes unchecked here. A failed ASSERT leaves only this helper; the calling test
// runs on.
void expect_taps(const std::vector<float>& heard, const Taps& taps, const std::string& what)
{
    for (size_t n = 1; n < heard.size(); ++n)
        ASSERT_NEAR(heard[n], taps.at(static_cast<int>(n)), 1e-5) << what << " at " << n;
}
} // namespace

TEST(QelChorus, EachVoiceSettlesAtItsShareOfTheBaseDelay)
{
    for (int four : {0, 1})
    {
        RecordModule chorus(create_qel_chorus, "44100 1024 c");
        chorus.load("delay 12 mix 1 two_four " + std::to_string(four) + " }");
        const std::vector<float> heard = impulse_response(chorus, 2500, 1, 1, 16384);
        Taps taps;
        const double wet = std::sin(1.5707963);
        // Each voice keeps the gain 0.5 whether two or four sound, so four voices add up to twice
        // the level of two rather than being scaled down.
        for (int k = 0; k < (four ? 4 : 2); ++k)
            taps.add(base_delay(12) * scales[k], 0.5 * wet);
        expect_taps(heard, taps, four ? "four voices" : "two voices");
    }
}

TEST(QelChorus, TheModulationMovesEachVoiceByItsOwnSwing)
{
    RecordModule chorus(create_qel_chorus, "44100 1024 c");
    chorus.load("delay 20 depth 0.6 mix 1 two_four 1 }");
    chorus.fill(2, -0.8f);
    const std::vector<float> heard = impulse_response(chorus, 3000, 1, 1, 16384);
    Taps taps;
    // The shift is modulation times depth times rate, then times the swing: -0.8 * 0.6 * 44100 =
    // -21168. Voice 0 moves from 881.5 by -148.2 to about 733.3 samples, and voice 1 from 1145.95
    // by +175.1 to about 1321.1. The longest, voice 3, ends near 2249, inside the 3000 samples
    // heard.
    for (int k = 0; k < 4; ++k)
        taps.add(base_delay(20) * scales[k] + static_cast<float>(-0.8f * 0.6f * rate) * swings[k],
                 0.5 * std::sin(1.5707963));
    expect_taps(heard, taps, "modulated");
}

TEST(QelChorus, TargetsBeyondTheLineAreHeldAtItsEnds)
{
    struct Case
    {
        float modulation;
        int first_tap;
    };
    // Voice 0 swings up with the modulation and voice 1 down: each ends at one limit.
    for (const Case& c : {Case{1000.0f, 2}, Case{-1000.0f, 2}})
    {
        RecordModule chorus(create_qel_chorus, "44100 1024 c");
        chorus.load("depth 1 mix 1 }");
        // At depth 1 this asks voice 0 for a shift of 1000 * 44100 * 0.007 = 308700 samples, far
        // past either end of the line. Reversing the sign swaps the two voices, but as their gains
        // are equal the expected response is the same: one tap at 2 and one at 8189.
        chorus.fill(2, c.modulation);
        const std::vector<float> heard = impulse_response(chorus, 8192, 1, 1, 16384);
        Taps taps;
        taps.add(2.0, 0.5 * std::sin(1.5707963));
        taps.add(8189.0, 0.5 * std::sin(1.5707963));
        expect_taps(heard, taps, std::to_string(c.modulation));
        EXPECT_NE(heard[static_cast<size_t>(c.first_tap)], 0.0f);
    }
}

TEST(QelChorus, AJumpedDelayIsWalkedOneSamplePerSample)
{
    // Spread 1 sends voice 0 to the left alone: half of it is heard there at mix 1.
    RecordModule chorus(create_qel_stereo_chorus, "44100 1024 c");
    chorus.load("delay 10 spread 1 mix 1 }");
    for (int i = 0; i < 1024; ++i)
        chorus.in(1)[i] = 0.0f;
    chorus.run(1, 8192);
    // A rising input: the voice's output tells how far behind it reads.
    long frame = 0;
    // The frame counter lives outside the lambda, so the ramp goes on without a step from one call
    // to the next. Each sample's value names the frame it was written in, which is what lets a
    // delay be read back from the output. The length is rounded up to whole blocks.
    auto feed_ramp = [&](int frames)
    {
        std::vector<float> heard;
        for (int done = 0; done < frames; done += chorus.block())
        {
            for (int i = 0; i < chorus.block(); ++i)
                chorus.in(1)[i] = static_cast<float>(frame++) * 1e-3f;
            chorus.process(chorus.block());
            heard.insert(heard.end(), chorus.out(1), chorus.out(1) + chorus.block());
        }
        return heard;
    };
    feed_ramp(2048);
    // A load changes only the settings it names: spread 1 and mix 1 must survive here, since
    // sin_gain below is computed from them.
    chorus.load("delay 30 }");
    const long jump = frame;
    const std::vector<float> heard = feed_ramp(2048);
    const double sin_gain = std::sin((1.0 + 1.0) * 0.7853982) * 0.5 * std::sin(1.5707963);
    // Dividing the output by the voice's gain, here 0.5, and by the ramp's step of 1e-3 gives the
    // frame being read; the distance from the current frame is the delay.
    auto behind = [&](int n)
    { return static_cast<double>(jump + n) - heard[static_cast<size_t>(n)] / sin_gain * 1e3; };
    const double start = base_delay(10) + 0.5;
    // From 441 to 1323 samples the walk takes 882 steps, so all three points lie before its end.
    // While the delay grows by one per sample the read point stands still: at n = 100 the delay is
    // 541, at n = 800 it is 1241, and both read frame 1607. By n = 1500 the walk is over.
    for (int n : {100, 400, 800})
        EXPECT_NEAR(behind(n), start + n, 1.0) << n;
    EXPECT_NEAR(behind(1500), base_delay(30) + 0.5, 1.0);
}

TEST(QelChorus, TheMixRunsFromDryToVoicesOnly)
{
    struct Case
    {
        ModuleCreator creator;
        double dry_gain;
    };
    // At mix 0 the mono type passes the input at full level, while the stereo type passes it at
    // 0.7.
    for (const Case& c : {Case{create_qel_chorus, 1.0}, Case{create_qel_stereo_chorus, 0.7}})
    {
        RecordModule chorus(c.creator, "44100 1024 c");
        chorus.load("mix 0 }");
        for (int i = 0; i < 1024; ++i)
            chorus.in(1)[i] = std::sin(0.01f * i);
        chorus.process(1024);
        for (int i = 0; i < 1024; ++i)
            ASSERT_NEAR(chorus.out(1)[i], c.dry_gain * std::sin(0.01f * i), 1e-6);
        chorus.load("mix 1 }");
        const std::vector<float> heard = impulse_response(chorus, 300, 1, 1, 16384);
        EXPECT_NEAR(heard[0], 0.0, 1e-7); // only voices, and none is that short
    }
}

TEST(QelStereoChorus, SpreadSendsEvenVoicesLeftAndOddVoicesRight)
{
    struct Case
    {
        float spread;
        double sin_gain, cos_gain;
    };
    // The left output takes even voices by the sine and odd voices by the cosine of (1 + spread) *
    // pi / 4. At spread 0 both are about 0.707, so every voice is heard equally; at spread 1 the
    // even voices get 1 and the odd ones practically nothing.
    for (const Case& c : {Case{0.0f, std::sin(0.7853982), std::cos(0.7853982)},
                          Case{1.0f, std::sin(1.5707964), std::cos(1.5707964)}})
    {
        RecordModule chorus(create_qel_stereo_chorus, "44100 1024 c");
        chorus.load("delay 8 mix 1 two_four 1 spread " + std::to_string(c.spread) + " }");
        const std::vector<float> left = impulse_response(chorus, 1200, 1, 1, 16384);
        Taps even, odd;
        for (int k = 0; k < 4; ++k)
            (k % 2 == 0 ? even : odd).add(base_delay(8) * scales[k], 1.0);
        Taps expected;
        for (const auto& [delay, weight] : even.weights)
            expected.weights[delay] += weight * c.sin_gain * 0.4 * std::sin(1.5707963);
        for (const auto& [delay, weight] : odd.weights)
            expected.weights[delay] += weight * c.cos_gain * 0.4 * std::sin(1.5707963);
        expect_taps(left, expected, "spread " + std::to_string(c.spread));
    }
}

TEST(QelStstChorus, EachLineFeedsItsOwnVoicesAndCarriesTheStereoName)
{
    RecordModule chorus(create_qel_stst_chorus, "44100 1024 c");
    EXPECT_STREQ(chorus.record()->type_name, "qel_stereo_chorus");
    EXPECT_EQ(chorus.record()->input_count, 3);
    EXPECT_EQ(chorus.record()->output_count, 2);
    chorus.load("delay 9 mix 1 spread 1 two_four 1 }");
    // Only the left input sounds: voices 1 and 3 read the silent right line.
    chorus.fill(1, 0.0f);
    chorus.fill(2, 0.0f);
    // Silence is run first so that the voices finish walking to their delays before the impulse;
    // otherwise the taps would still be moving. The impulse then goes through a single block,
    // because the input buffer keeps its contents and a second block would repeat it. The later
    // tap, near 674 samples, still fits in 1024.
    chorus.run(1, 16384);
    chorus.in(1)[0] = 1.0f;
    chorus.process(1024);
    std::vector<float> left(chorus.out(1), chorus.out(1) + 1024);
    std::vector<float> right(chorus.out(2), chorus.out(2) + 1024);
    Taps taps;
    for (int k : {0, 2})
        taps.add(base_delay(9) * scales[k], 1.4 * 0.4 * std::sin(1.5707963) * std::sin(1.5707964));
    expect_taps(left, taps, "left");
    for (size_t n = 1; n < right.size(); ++n)
        ASSERT_NEAR(right[n], 0.0, 1e-6) << n;
}

TEST(QelChorus, SwitchingToFourVoicesStartsTheNewOnesFromSilence)
{
    RecordModule chorus(create_qel_chorus, "44100 1024 c");
    chorus.load("delay 7 mix 1 }");
    chorus.fill(1, 1.0f);
    chorus.run(1, 8192);
    const float two = chorus.out(1)[1023];
    chorus.setPosition(2, 1);
    const std::vector<float> heard = chorus.run(1, 4096);
    // The new voices read from where their delays stood (the start delay, 20.2 ms), through a line full
    // of the constant input; then all four add up.
    EXPECT_NEAR(two, std::sin(1.5707963), 1e-5);
    EXPECT_NEAR(heard.back(), 2 * std::sin(1.5707963), 1e-5);
}

TEST(QelChorus, TheDelayIsShownInWholeMilliseconds)
{
    RecordModule mono(create_qel_chorus, "44100 1024 c");
    mono.run(1, 10);
    ASSERT_EQ(mono.sink.under(5).size(), 1u);
    EXPECT_EQ(mono.sink.under(5)[0].integer, 10);
    RecordModule stereo(create_qel_stereo_chorus, "44100 1024 c");
    stereo.run(1, 10);
    stereo.setPosition(1, 127);
    stereo.run(1, 4100);
    const std::vector<RecordedReport> shown = stereo.sink.under(10);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().integer, 30);
    // Each whole millisecond passed on the way is shown once.
    EXPECT_EQ(shown.size(), 21u);
}

TEST(QelChorus, ResetSilencesTheLine)
{
    RecordModule chorus(create_qel_chorus, "44100 1024 c");
    chorus.load("mix 1 }");
    chorus.fill(1, 1.0f);
    chorus.run(1, 4096);
    // The line is full of ones at this point. If reset left them there, the voices would read them
    // while the new zeros were still on their way, and the exact comparison below would fail.
    chorus.record()->reset(chorus.record());
    chorus.fill(1, 0.0f);
    for (float sample : chorus.run(1, 1024))
        ASSERT_EQ(sample, 0.0f);
}

TEST(QelChorus, HighRatesHoldTheStartWithinTheLine)
{
    // At this rate the 20.2 ms start delay is about 15500 samples and the loaded 30 ms is 23040,
    // both far beyond the last tap of 8189 that the mono type showed at 44100. Only finite,
    // bounded output is asked for, not a particular delay.
    RecordModule chorus(create_qel_stereo_chorus, "768000 1024 c");
    chorus.load("delay 30 mix 0.5 depth 1 }");
    for (int i = 0; i < 1024; ++i)
    {
        chorus.in(1)[i] = std::sin(0.05f * i);
        chorus.in(2)[i] = std::sin(0.003f * i);
    }
    for (float sample : chorus.run(1, 32768))
        ASSERT_TRUE(std::isfinite(sample) && std::fabs(sample) < 4.0f);
}
