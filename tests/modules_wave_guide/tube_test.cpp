// `tube`, `tube4` and the tube reverb: impulse responses (delays and reflection signs), resonance by
// "decay", the decay query, the patch text, and the guards on what a line or a patch may hold.
#include "impulse_response.h"
#include "modules/wave_guide/resonator.h"
#include "modules/wave_guide/reverb.h"
#include "modules/wave_guide/tube.h"
#include "realtime_probe.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr float tube_rate = 44100.0f;

// Cells per direction: int(length / (343.54 / rate)).
int delay_of(float length)
{
    // The cast truncates: 1 m gives 128.37 and so 128 cells, 0.3 m gives 38.51 and so 38. Tests
    // that place echoes at exact samples depend on this matching the module's own rounding.
    return static_cast<int>(length / (343.54f / tube_rate));
}

// The radiating end's reflection of the wave x arriving there: y = b0 (x + x' + 1e-7) - a1 y'.
std::vector<float> radiated(const std::vector<float>& arriving, float radius)
{
    // For radius 0.02 at 44100 Hz kk is about 0.39, so b0 is about -0.163 and a1 about -0.674. The
    // gain at 0 Hz is 2 b0 / (1 + a1) = -1 for every radius; the radius only sets how fast the
    // reflection fades with frequency.
    const float kk = (343.54f / radius) / tube_rate;
    const float b0 = -kk / (kk + 2.0f);
    const float a1 = (kk - 2.0f) / (kk + 2.0f);
    std::vector<float> y(arriving.size());
    // Both histories start at zero, which matches a record that has not processed anything yet.
    float previous_in = 0.0f, previous_out = 0.0f;
    for (size_t i = 0; i < arriving.size(); ++i)
    {
        y[i] = b0 * (arriving[i] + previous_in + 0.0000001f) - a1 * previous_out;
        previous_in = arriving[i];
        previous_out = y[i];
    }
    return y;
}

// Loss factor for a decay position from 0 to 127. Position 0 gives 0, so nothing is returned, and
// 127 gives sqrt(2 * 0.4999), about 0.9999, so the loop gain stays below one even at the top.
float damping_at(float position)
{
    return static_cast<float>(std::sqrt((1.0 - std::cos(position * M_PI / 127.0)) * 0.4999));
}

// Position answered for a loss factor. It inverts the curve with 0.5 in place of 0.4999 and
// truncates, so it does not give back the position that was set: 127 becomes 0.9999, then 125.86,
// then 125. Expected answers must therefore go through this function and not be compared with the
// position itself.
int query_for(float damping)
{
    return static_cast<int>(std::acos(1.0 - 2.0 * double(damping) * damping) * 127.0 / M_PI);
}

// Asks for index 1, the same index that setPosition uses for the decay. The checks do not stop the
// test, so the answer starts zeroed and a refused query yields 0.
int decay_answer(const RecordModule& module)
{
    t_message answer{};
    EXPECT_TRUE(module.get(1, answer));
    EXPECT_EQ(answer.kind, message_int);
    return answer.value.integer;
}

} // namespace

TEST(Tube, ClosedEndReturnsTheInputOnceAfterNSamples)
{
    // The line holds the rate, block size, radius, length, ending type and name; type 0 is the
    // closed end.
    RecordModule tube(create_tube, "44100 1024 0.01 1 0 t");
    ASSERT_TRUE(tube.made());
    const int n = delay_of(1.0f);
    ASSERT_EQ(n, 128);
    const std::vector<float> heard = impulse_response(tube, 6 * n);
    // The comparison is exact because the closed end only multiplies by 0.99 and adds no offset.
    // With the decay still at 0 the driven end sends nothing back, so samples 3N and 5N must be
    // zero as well.
    for (int i = 0; i < 6 * n; ++i)
        EXPECT_EQ(heard[i], i == n ? 0.99f : 0.0f) << i;
}

TEST(Tube, OpenEndReturnsTheLowPassedNegative)
{
    // Any ending type but 0 is open.
    for (const char* ending : {"1", "2", "-1"})
    {
        RecordModule tube(create_tube, std::string("44100 1024 0.02 0.5 ") + ending + " t");
        ASSERT_TRUE(tube.made()) << ending;
        const int n = delay_of(0.5f);
        const std::vector<float> heard = impulse_response(tube, 5 * n);
        // The impulse reaches the far end unchanged after N samples, so the expected output is the
        // end filter's response to a single one at index n.
        std::vector<float> arriving(heard.size(), 0.0f);
        arriving[n] = 1.0f;
        const std::vector<float> expected = radiated(arriving, 0.02f);
        for (size_t i = 0; i < heard.size(); ++i)
            ASSERT_NEAR(heard[i], expected[i], 1e-6f) << ending << " at " << i;
        // The first sample is b0 itself, about -0.163 for this radius, which pins the sign
        // independently of the helper.
        EXPECT_LT(heard[n], -0.1f);
    }
}

TEST(Tube, OpenEndReflectsAConstantNegatedAndTheNyquistNotAtAll)
{
    RecordModule tube(create_tube, "44100 1024 0.01 0.3 1 t");
    // A constant input settles at the filter's 0 Hz gain of -1. The tube holds only 38 cells per
    // direction, so 4096 samples leave ample time to settle.
    tube.fill(1, 1.0f);
    std::vector<float> heard = tube.run(1, 4096);
    EXPECT_NEAR(heard.back(), -1.0f, 1e-4f);
    // Samples of alternating sign cancel in x + x', which leaves the filter only its decaying
    // history and the tiny offset. The even block length lets the same buffer repeat without
    // breaking the alternation.
    for (int i = 0; i < tube.block(); ++i)
        tube.in(1)[i] = i % 2 == 0 ? 1.0f : -1.0f;
    heard = tube.run(1, 4096);
    EXPECT_NEAR(heard.back(), 0.0f, 1e-4f);
    // Two neighbouring samples are checked so that both signs of the alternation are covered.
    EXPECT_NEAR(heard[heard.size() - 2], 0.0f, 1e-4f);
}

TEST(Tube, DecaySetsTheRoundTripLossAndTheResonanceSeries)
{
    // Closed: the echo returns every 2N samples with the sign flipped by the driven end (odd multiples of
    // rate/4N). Open: both ends invert, so every echo keeps its sign (all multiples of rate/2N).
    RecordModule closed(create_tube, "44100 1024 0.01 1 0 c");
    closed.setPosition(1, 127);
    const float d = damping_at(127.0f);
    const int n = delay_of(1.0f);
    const std::vector<float> heard = impulse_response(closed, 8 * n);
    const float echo1 = 0.99f;
    // Each trip multiplies by d at the driven end, by 0.99 at the closed end, and flips the sign.
    // With d about 0.9999 the echoes are 0.99, -0.9800 and 0.9701.
    const float echo2 = -0.99f * (0.99f * d);
    const float echo3 = -0.99f * (echo2 * d);
    for (int i = 0; i < 8 * n; ++i)
    {
        // With N = 128 the echoes fall on samples 128, 384, 640 and 896, and each sample between
        // them must be silent.
        const float expected = i == n       ? echo1
                               : i == 3 * n ? echo2
                               : i == 5 * n ? echo3
                               : i == 7 * n ? -0.99f * echo3 * d
                                            : 0.0f;
        ASSERT_NEAR(heard[i], expected, 1e-6f) << i;
    }

    RecordModule open(create_tube, "44100 1024 0.01 1 1 o");
    open.setPosition(1, 127);
    const std::vector<float> echoes = impulse_response(open, 8 * n);
    // Each echo's samples add up to the end's gain at 0 Hz (-1) times the losses of the trips before it.
    EXPECT_NEAR(sum_of(echoes, n - 2, 3 * n - 2), -1.0f, 0.01f);
    // The end filter smears every echo over several samples, so single samples cannot be compared
    // with d. Each window is one round trip long and starts just before its echo, so it gathers
    // the whole smear.
    EXPECT_NEAR(sum_of(echoes, 3 * n - 2, 5 * n - 2), -d, 0.01f);
    EXPECT_NEAR(sum_of(echoes, 5 * n - 2, 7 * n - 2), -d * d, 0.01f);
}

TEST(Tube, DecayTimeFollowsTheLossPerRoundTrip)
{
    // A closed tube loses 0.99 at its end and the loss factor d at its driven end on every round trip of
    // 2N samples: the echo after k trips is 0.99 (0.99 d)^k, and falls below -60 dB at the first k where
    // that is under 0.001.
    for (int position : {40, 64, 100, 120, 127})
    {
        RecordModule closed(create_tube, "44100 1024 0.01 0.1 0 c");
        closed.setPosition(1, position);
        const int n = delay_of(0.1f);
        const double d = damping_at(static_cast<float>(position));
        // Solves 0.99 (0.99 d)^k < 0.001 for k. Both logarithms are negative, so the quotient is
        // positive, and rounding up gives the first whole trip below the limit: at position 127
        // the quotient is about 679.6, hence 680.
        const int trips = static_cast<int>(std::ceil(std::log(0.001 / 0.99) / std::log(0.99 * d)));
        // The loop below reads up to trip trips + 1, at sample n + 2n(trips + 1), so the recording
        // must run past that point.
        const std::vector<float> heard = impulse_response(closed, n + 2 * n * (trips + 2));
        // A value of -1 means the limit has not been crossed. Setting it ends the loop, so it
        // keeps the first crossing.
        int below = -1;
        for (int k = 0; k <= trips + 1 && below < 0; ++k)
        {
            // The sign alternates from trip to trip, and only the size matters here.
            const float echo = std::fabs(heard[n + 2 * n * k]);
            EXPECT_NEAR(echo, 0.99 * std::pow(0.99 * d, k), 1e-5) << position << " trip " << k;
            if (echo < 0.001f)
                below = k;
        }
        EXPECT_EQ(below, trips) << position;
    }
}

TEST(Tube, ClosedTubeTailEndsInZerosNotDenormals)
{
    // 4 samples per round trip, each losing 1 - 0.99 * 0.9999: the echo falls below the smallest normal
    // float within 100000 samples.
    RecordModule closed(create_tube, "44100 1024 0.01 0.01 0 c");
    closed.setPosition(1, 127);
    const std::vector<float> heard = impulse_response(closed, 100000);
    for (const float y : heard)
        ASSERT_NE(std::fpclassify(y), FP_SUBNORMAL);
    // An exact zero is required. Under ordinary rounding, the smallest denormal times 0.99 rounds
    // back to itself, so a tail left to decay by multiplication alone would stick above zero.
    EXPECT_EQ(heard.back(), 0.0f);
}

TEST(Tube, WithoutDecayNothingResonates)
{
    RecordModule open(create_tube, "44100 1024 0.01 1 1 o");
    const int n = delay_of(1.0f);
    const std::vector<float> heard = impulse_response(open, 10 * n);
    // Past the first echo only the ending's offset remains.
    for (int i = 3 * n; i < 10 * n; ++i)
        ASSERT_LT(std::fabs(heard[i]), 1e-6f) << i;
}

TEST(Tube4, EqualRadiiActAsOneTubeOfTheSummedLengthThreeTimesLouder)
{
    for (const char* ending : {"0", "1"})
    {
        RecordModule four(create_tube4,
                          std::string("44100 1024 0.01 0.5 0.01 0.5 0.01 0.5 0.01 0.5 ") + ending + " f");
        RecordModule one(create_tube, std::string("44100 1024 0.01 2 ") + ending + " o");
        ASSERT_TRUE(four.made());
        // Lengths are truncated per tube, so the two networks match only if the cells add up: 4 *
        // 64 = 256, and 2 m also gives 256. Other lengths could differ by a few cells and shift
        // the echo.
        ASSERT_EQ(4 * delay_of(0.5f), delay_of(2.0f));
        const std::vector<float> a = impulse_response(four, 3000);
        const std::vector<float> b = impulse_response(one, 3000);
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_NEAR(a[i], 3.0f * b[i], 1e-6f) << ending << " at " << i;
    }
}

// Sends an impulse through three junctions of unequal radii and checks when the first wave arrives
// and how large it is. At each junction k = (s1 - s2) / (s1 + s2), with s the cross-section areas
// before and after it.
TEST(Tube4, JunctionsPassTheWaveScaledByOnePlusK)
{
    struct Case
    {
        float r[4];
        float length[4];
    };
    // In the first case the factors are 0.4, 1.6 and 1.6, so 2.97 * 1.024 = 3.041 arrives at
    // sample 256. In the second they are 1.8, 0.4 and 1, so 2.138 arrives at sample 25 + 89 + 38 +
    // 141 = 293.
    const Case cases[] = {
        {{0.01f, 0.02f, 0.01f, 0.005f}, {0.5f, 0.5f, 0.5f, 0.5f}},
        {{0.03f, 0.01f, 0.02f, 0.02f}, {0.2f, 0.7f, 0.3f, 1.1f}},
    };
    for (const Case& c : cases)
    {
        std::ostringstream text;
        // The classic locale keeps the decimal point a dot whatever the global locale is.
        text.imbue(std::locale::classic());
        text << "44100 1024";
        for (int k = 0; k < 4; ++k)
            text << ' ' << c.r[k] << ' ' << c.length[k];
        text << " 0 f";
        const std::string line = text.str();
        RecordModule four(create_tube4, line);
        ASSERT_TRUE(four.made()) << line;
        int arrival = 0;
        // The factor 3 is tube4's level relative to a single tube, and 0.99 is the closed end's
        // reflection.
        double through = 3.0 * 0.99;
        for (int k = 0; k < 4; ++k)
            arrival += delay_of(c.length[k]);
        for (int k = 0; k < 3; ++k)
        {
            const double s1 = M_PI * c.r[k] * c.r[k];
            const double s2 = M_PI * c.r[k + 1] * c.r[k + 1];
            through *= 1.0 + (s1 - s2) / (s1 + s2);
        }
        // Recording stops at the first arrival. Waves reflected inside the chain travel further
        // and come later, so they cannot mix into the checked sample.
        const std::vector<float> heard = impulse_response(four, arrival + 1);
        for (int i = 0; i < arrival; ++i)
            ASSERT_EQ(heard[i], 0.0f) << line << " at " << i;
        EXPECT_NEAR(heard[arrival], through, 1e-5) << line;
    }
}

TEST(TubeReverb, DrySignalPassesUntilTheShortestTubeAnswers)
{
    // The line holds three pairs of radius and length and then the name, with no ending type.
    RecordModule reverb(create_tube_reverb, "44100 1024 0.01 3 0.01 5 0.01 7 r");
    ASSERT_TRUE(reverb.made());
    // Without "decay" nothing returns to the junction: the output is the input (up to the radiating ends'
    // anti-denormal offset).
    std::vector<float> input(1024);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = std::sin(0.05f * i) + 0.3f * std::sin(0.71f * i);
    // Twenty blocks are far longer than the slowest round trip, 2 * 898 samples for the 7 m tube,
    // so a wrongly returned wave would have time to show.
    for (int block = 0; block < 20; ++block)
    {
        reverb.feed(1, input);
        reverb.process(1024);
        for (int i = 0; i < 1024; ++i)
            ASSERT_NEAR(reverb.out(1)[i], input[i], 1e-6f) << block << " " << i;
    }

    RecordModule ringing(create_tube_reverb, "44100 1024 0.01 3 0.01 5 0.01 7 r");
    ringing.setPosition(1, 127);
    // The reverb answers after a full round trip, 2 * 385 = 770 samples, and not after one pass as
    // the single tube does, because its output is heard where the tubes meet.
    const int first = 2 * delay_of(3.0f);
    const std::vector<float> heard = impulse_response(ringing, 3000);
    EXPECT_NEAR(heard[0], 1.0f, 1e-6f);
    // Sample 0 is the dry impulse itself, so the silent stretch starts at 1.
    for (int i = 1; i < first; ++i)
        ASSERT_LT(std::fabs(heard[i]), 1e-5f) << i;
    EXPECT_GT(std::fabs(heard[first]), 0.05f);
    // The second tube answers later, on its own round trip.
    EXPECT_GT(std::fabs(heard[2 * delay_of(5.0f)] - heard[2 * delay_of(5.0f) - 1]), 0.01f);
}

TEST(TubeReverb, TailDecaysAndStaysFinite)
{
    RecordModule reverb(create_tube_reverb, "44100 1024 0.01 3 0.01 5 0.01 7 r");
    // Position 100 gives a loss factor of about 0.945, so the tail rings but fades clearly within
    // the three seconds.
    reverb.setPosition(1, 100);
    const std::vector<float> heard = impulse_response(reverb, 44100 * 3);
    float early = 0.0f, late = 0.0f;
    // Index 0 is left out because the dry impulse would hide the level of the tail.
    for (int i = 1; i < 44100; ++i)
        early = std::max(early, std::fabs(heard[i]));
    for (int i = 2 * 44100; i < 3 * 44100; ++i)
    {
        ASSERT_TRUE(std::isfinite(heard[i]));
        ASSERT_NE(std::fpclassify(heard[i]), FP_SUBNORMAL);
        late = std::max(late, std::fabs(heard[i]));
    }
    EXPECT_GT(early, 0.01f);
    EXPECT_LT(late, early * 0.1f);
}

TEST(TubeDecay, QueryAnswersThePositionOfTheLossFactor)
{
    RecordModule tube(create_tube, "44100 1024 0.01 1 0 t");
    // A new record starts with a loss factor of 0, which reads as position 0.
    EXPECT_EQ(decay_answer(tube), 0);
    for (int v : {0, 1, 20, 32, 64, 100, 126, 127})
    {
        tube.setPosition(1, v);
        EXPECT_EQ(decay_answer(tube), query_for(damping_at(static_cast<float>(v)))) << v;
    }
    // Positions may be fractional, and the loss factor must follow the fraction and not the
    // nearest whole step.
    for (float v : {0.5f, 63.5f, 126.9f})
    {
        tube.setPosition(1, v);
        EXPECT_EQ(decay_answer(tube), query_for(damping_at(v))) << v;
    }
    // Index 2 has no value to give, so the query returns false and the zeroed answer still reads
    // 0.
    t_message answer{};
    EXPECT_FALSE(tube.get(2, answer));
    EXPECT_EQ(answer.value.integer, 0);
}

TEST(TubeDecay, PatchTextHoldsTheLossFactor)
{
    RecordModule tube(create_tube4, "44100 1024 0.01 0.5 0.01 0.5 0.01 0.5 0.01 0.5 1 t");
    EXPECT_EQ(tube.saved(), "   damping_coef 0\n");
    // The closing brace ends the record's section of the patch text. The value 0.5 answers as
    // position 42: acos(0.5) * 127 / pi is 42.33, truncated.
    tube.load("damping_coef 0.5 }");
    EXPECT_EQ(tube.saved(), "   damping_coef 0.5\n");
    EXPECT_EQ(decay_answer(tube), query_for(0.5f));
    // Within 0.001 percent the loaded value is the one already held.
    tube.load("damping_coef 0.500004 }");
    EXPECT_EQ(tube.saved(), "   damping_coef 0.5\n");
    // An unknown key is passed over together with its value. The new value differs from the held
    // 0.5 by 0.004 percent, enough to be taken.
    tube.load("other 3 damping_coef 0.50002 }");
    EXPECT_EQ(tube.saved(), "   damping_coef 0.50002\n");
    tube.setPosition(1, 100);
    // A factor computed from a position has more digits than the loaded ones above, and the text
    // must come out the same after passing through a second record. The name differs there because
    // it is not part of this text.
    const std::string text = tube.saved();
    EXPECT_EQ(
        saved_after_round_trip(tube, create_tube4, "44100 1024 0.01 0.5 0.01 0.5 0.01 0.5 0.01 0.5 1 u"),
        text);
}

TEST(TubeDecay, LoadReportsTheDecayOnlyWhenExported)
{
    RecordModule reverb(create_tube_reverb, "44100 1024 0.01 3 0.01 5 0.01 7 r");
    reverb.load("damping_coef 0.3 }");
    // The value is still loaded here, but nothing is reported before the record is exported.
    EXPECT_TRUE(reverb.sink.reports.empty());
    reverb.exportRecord();
    reverb.load("damping_coef 0.4 }");
    // One report, for the second load only: the earlier 0.3 is not sent late. 0.4 answers as
    // position 33.
    ASSERT_EQ(reverb.sink.under(1).size(), 1u);
    EXPECT_EQ(reverb.sink.under(1)[0].integer, query_for(0.4f));
}

TEST(TubeDecay, LoadedDampingOutsideItsRangeIsHeld)
{
    struct Case
    {
        const char* text;
        const char* saved;
    };
    // The held range is 0 to 0.9999, the same top that position 127 reaches. Text that is not a
    // number loads as 0.
    const Case cases[] = {{"5", "0.9999"}, {"1", "0.9999"}, {"-3", "0"}, {"1e30", "0.9999"}, {"x", "0"}};
    for (const Case& c : cases)
    {
        RecordModule open(create_tube, "44100 1024 0.01 0.2 1 t");
        // A non-zero factor is set first, so a saved 0 can only come from the load.
        open.setPosition(1, 30);
        open.load(std::string("damping_coef ") + c.text + " }");
        EXPECT_EQ(open.saved(), std::string("   damping_coef ") + c.saved + "\n") << c.text;
        const int answer = decay_answer(open);
        EXPECT_GE(answer, 0);
        EXPECT_LE(answer, 127);
        // An impulse keeps ringing for a long time, never growing.
        float peak = 0.0f;
        for (const float y : impulse_response(open, 200000))
            peak = std::max(peak, std::fabs(y));
        // A loop gain of one or more would let the impulse grow over the many round trips of this
        // run, so the bound on the peak shows that the held value is the one in use.
        EXPECT_TRUE(std::isfinite(peak)) << c.text;
        EXPECT_LT(peak, 2.0f) << c.text;
    }
    RecordModule top(create_tube, "44100 1024 0.01 0.2 1 t");
    top.setPosition(1, 127);
    RecordModule loaded(create_tube, "44100 1024 0.01 0.2 1 t");
    loaded.load("damping_coef 5 }");
    EXPECT_EQ(decay_answer(loaded), decay_answer(top));
}

TEST(TubeCreation, LinesThatGiveNoNetworkMakeNoRecord)
{
    struct Case
    {
        ModuleCreator creator;
        const char* line;
    };
    // The lines cover a missing ending type, a zero radius, a negative length, a radius that is
    // not a number, a zero rate, a missing last length, and a bad radius in the last tube only.
    const Case cases[] = {
        {create_tube, "44100 1024 0.01 1 t"},
        {create_tube, "44100 1024 0 1 1 t"},
        {create_tube, "44100 1024 0.01 -1 1 t"},
        {create_tube, "44100 1024 nan 1 1 t"},
        {create_tube, "0 1024 0.01 1 1 t"},
        {create_tube4, "44100 1024 0.01 0.5 0.01 0.5 0.01 0.5 0.01 t"},
        {create_tube_reverb, "44100 1024 0.01 3 0.01 5 0.01 r"},
        {create_tube_reverb, "44100 1024 0.01 3 0.01 5 0 7 r"},
    };
    for (const Case& c : cases)
    {
        t_module* record = c.creator(c.line);
        EXPECT_EQ(record, nullptr) << c.line;
        // The failed check above does not stop the loop, so a record made by mistake is released
        // here.
        if (record != nullptr)
            module_free_tree(record);
    }
}

TEST(TubeCreation, CellsBeyondTheBudgetGiveNoRecordAndTheMessage)
{
    testing::internal::CaptureStderr();
    // At this rate 1000 m needs about 2.9 million cells per direction, so four tubes with two
    // directions ask for some 23 million.
    t_module* record = create_tube4("1000000 1024 0.01 1000 0.01 1000 0.01 1000 0.01 1000 1 t");
    // The capture ends before the checks, so their own messages reach the real error stream.
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(record, nullptr);
    // The text is matched to the letter, including the space before the line break.
    EXPECT_NE(said.find("create_chained_list_float(): Can't allocate memory for t_cell_float structures \n"),
              std::string::npos);
    if (record != nullptr)
        module_free_tree(record);
}

TEST(TubeCreation, NamesAndTypes)
{
    RecordModule tube(create_tube, "44100 1024 0.01 1 1 first");
    RecordModule four(create_tube4, "44100 1024 0.01 0.5 0.01 0.5 0.01 0.5 0.01 0.5 1 second");
    RecordModule reverb(create_tube_reverb, "44100 1024 0.01 3 0.01 5 0.01 7 third");
    EXPECT_STREQ(tube.record()->type_name, "tube");
    EXPECT_STREQ(tube.record()->name, "first");
    EXPECT_STREQ(four.record()->type_name, "tube4");
    // The reverb's type name is plain "reverb", unlike its creator's name.
    EXPECT_STREQ(reverb.record()->type_name, "reverb");
    EXPECT_STREQ(reverb.record()->name, "third");
    for (const RecordModule* module : {&tube, &four, &reverb})
    {
        EXPECT_EQ(module->record()->input_count, 1);
        EXPECT_EQ(module->record()->output_count, 1);
    }
}

TEST(TubeRealtime, ProcessingMessagesAndQueriesAllocateNothing)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot count allocations";
    RecordModule tube(create_tube, "44100 256 0.01 1 1 t", 256);
    RecordModule four(create_tube4, "44100 256 0.01 0.5 0.02 0.5 0.01 0.5 0.01 0.5 0 t", 256);
    RecordModule reverb(create_tube_reverb, "44100 256 0.01 3 0.01 5 0.01 7 r", 256);
    RealtimeProbe probe;
    for (const RecordModule* module : {&tube, &four, &reverb})
    {
        // Input and answer are prepared before the probe starts, so only the record's own work is
        // counted.
        module->fill(1, 0.25f);
        t_message answer{};
        probe.start();
        for (int block = 0; block < 20; ++block)
        {
            // Positions run from 0 to 114, so every block after the first brings a changed decay
            // along with its processing and query.
            module->setPosition(1, block * 6);
            module->process(256);
            module->get(1, answer);
        }
        // The probe stops before the checks, which may allocate themselves.
        probe.stop();
        EXPECT_EQ(probe.allocations(), 0u);
        EXPECT_EQ(probe.locks(), 0u);
    }
}

TEST(ResonatorRecord, DefaultNetworkHasOneOpenCylinderPerPort)
{
    RecordModule resonator(create_resonator, "44100 1024 2 3 res");
    ASSERT_TRUE(resonator.made());
    EXPECT_STREQ(resonator.record()->type_name, "resonator");
    EXPECT_EQ(resonator.record()->input_count, 2);
    EXPECT_EQ(resonator.record()->output_count, 3);
    // The cast is valid only because create_resonator made this record; other record types have a
    // different layout.
    const t_resonator& network = reinterpret_cast<t_resonator_record*>(resonator.record())->network;
    // Two inputs and three outputs give three cylinders: the larger count decides.
    ASSERT_EQ(network.element_count, 3);
    EXPECT_EQ(network.ending_count, 3);
    EXPECT_EQ(network.node_count, 0);
    EXPECT_STREQ(network.elements[2].name, "init3");
    EXPECT_EQ(network.elements[2].left_radius, 0.02f);
    // Both directions share one list: 2 * 38 cells plus 2 more, 78 in all.
    EXPECT_EQ(network.elements[2].list->count, 2 * delay_of(0.3f) + 2);
    EXPECT_EQ(network.endings[1].kind, ending_open);
    EXPECT_EQ(network.damping_coef, 0.8f);
    EXPECT_EQ(network.configuration_mode, configurations_name_chimneys);
    // Input 1 drives cylinder 1 only; its pressure at the open far end is heard on output 1 after N samples.
    resonator.fill(1, 0.0f);
    resonator.fill(2, 0.0f);
    resonator.in(1)[0] = 1.0f;
    // 64 samples cover the first arrival at sample 38 but end before a second one could come, at 3
    // * 38 = 114.
    resonator.process(64);
    const int n = delay_of(0.3f);
    EXPECT_LT(std::fabs(resonator.out(1)[n - 1]), 1e-6f);
    EXPECT_GT(std::fabs(resonator.out(1)[n]), 0.1f);
    // The other cylinders must stay silent up to the tiny offset of their open ends, which is why
    // this is a limit and not an exact zero.
    EXPECT_LT(std::fabs(resonator.out(2)[n]), 1e-6f);
    EXPECT_LT(std::fabs(resonator.out(3)[n]), 1e-6f);
}

TEST(ResonatorRecord, PortCountsAreBounded)
{
    // Too many inputs, a negative output count, and a line without its output count.
    for (const char* line : {"44100 1024 65 1 r", "44100 1024 1 -1 r", "44100 1024 1 r"})
        EXPECT_EQ(create_resonator(line), nullptr) << line;
}
