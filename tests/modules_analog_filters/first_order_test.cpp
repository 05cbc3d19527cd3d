/*
 * Checks the first-order low-pass and high-pass records against gains worked out on paper. The
 * gain tests drive a record with a sine through measured_gain and compare the amplitude heard with
 * the magnitude of a transfer function computed here for the same cutoff. The other tests change a
 * record by message, patch text or sampling rate, then look at its output, answers, saved text and
 * reports.
 */
#include "modules/analog_filters/first_order.h"

#include "filter_response.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// The recursion y = w x + (1 - w) y1 evaluated at f, with w the cutoff in radians per sample: 500
// Hz gives about 0.0712.
double lowpass1_gain(double cutoff, double f)
{
    const double w = 2.0 * pi * cutoff / test_rate;
    return std::abs(w / (1.0 - (1.0 - w) * unit(f, test_rate)));
}

// The numerator makes the gain 0 at 0 Hz; at half the rate z^-1 is -1 and the gain comes to 1
// whatever positive cutoff is set.
double highpass1_gain(double cutoff, double f)
{
    const double k = pi * cutoff / test_rate;
    const double a = 1.0 / (1.0 + k);
    const double b = k - 1.0;
    const std::complex<double> z1 = unit(f, test_rate);
    return std::abs(a * (1.0 - z1) / (1.0 + a * b * z1));
}

// The cutoff starts at 16 Hz and doubles every 13 positions, so 52 gives 16 x 2^4.
double message_cutoff(int v)
{
    return 16.0 * std::pow(2.0, v / 13.0);
}

struct GainCase
{
    double cutoff;
    double f;
};

// Keep f a multiple of 10 Hz, or the measured stretch ends inside a period and the amplitude is
// off.
const GainCase gain_cases[] = {{500, 100}, {500, 500}, {500, 5000}, {2000, 1000}, {100, 10000}};
} // namespace

TEST(FirstOrder, LowPassGainFollowsItsOnePoleResponse)
{
    for (const GainCase& c : gain_cases)
    {
        SCOPED_TRACE(c.f);
        RecordModule lp(create_lowpass1, "44100 256 " + std::to_string(c.cutoff) + " lp", 256);
        ASSERT_TRUE(lp.made());
        EXPECT_NEAR(measured_gain(lp, c.f), lowpass1_gain(c.cutoff, c.f), 1e-3);
    }
}

TEST(FirstOrder, HighPassGainFollowsItsBilinearResponse)
{
    for (const GainCase& c : gain_cases)
    {
        SCOPED_TRACE(c.f);
        RecordModule hp(create_highpass1, "44100 256 " + std::to_string(c.cutoff) + " hp", 256);
        ASSERT_TRUE(hp.made());
        EXPECT_NEAR(measured_gain(hp, c.f), highpass1_gain(c.cutoff, c.f), 1e-3);
    }
}

TEST(FirstOrder, CutoffMessagesMoveTheResponseAtOnce)
{
    RecordModule lp(create_lowpass1, "44100 256 20000 lp", 256);
    RecordModule hp(create_highpass1, "44100 256 20 hp", 256);
    lp.setPosition(1, 52); // 256 Hz
    hp.setPosition(1, 52);
    EXPECT_NEAR(measured_gain(lp, 1000), lowpass1_gain(message_cutoff(52), 1000), 1e-3);
    EXPECT_NEAR(measured_gain(hp, 100), highpass1_gain(message_cutoff(52), 100), 1e-3);
}

// Above rate / 2π the low-pass's angular frequency passes 1 and the input goes through unchanged, however
// the cutoff got there.
TEST(FirstOrder, LowPassAboveItsLimitPassesTheInput)
{
    const std::vector<float> ramp = {0.1f, -0.7f, 0.3f, 0.9f, -0.2f};
    // The comparison is exact, so even a small weight left on the previous output fails it.
    auto passes = [&](const RecordModule& lp)
    {
        lp.feed(1, ramp);
        lp.process(static_cast<int>(ramp.size()));
        return lp.output(1, static_cast<int>(ramp.size())) == ramp;
    };
    // 44100 / 2π is about 7019 Hz: 7100 lies just above the limit, the 7000 at the end just below.
    RecordModule created(create_lowpass1, "44100 256 7100 lp", 256);
    EXPECT_TRUE(passes(created));
    RecordModule messaged(create_lowpass1, "44100 256 500 lp", 256);
    messaged.setPosition(1, 127); // about 13962 Hz
    EXPECT_TRUE(passes(messaged));
    RecordModule loaded(create_lowpass1, "44100 256 500 lp", 256);
    loaded.load("cutoff 8000 }");
    EXPECT_TRUE(passes(loaded));
    RecordModule rate(create_lowpass1, "44100 256 1000 lp", 256);
    EXPECT_FALSE(passes(rate));
    // At 6000 the limit drops to about 955 Hz, under the cutoff of 1000.
    rate.record()->set_sampling_rate(rate.record(), 6000);
    EXPECT_TRUE(passes(rate));
    RecordModule below(create_lowpass1, "44100 256 7000 lp", 256);
    EXPECT_FALSE(passes(below));
}

TEST(FirstOrder, RateChangesRecomputeTheHighPass)
{
    // Coefficients kept from 22050 would act as a 1000 Hz cutoff at 44100, giving about 0.45 where
    // 0.71 is expected.
    RecordModule hp(create_highpass1, "22050 256 500 hp", 256);
    hp.record()->set_sampling_rate(hp.record(), 44100);
    EXPECT_NEAR(measured_gain(hp, 500), highpass1_gain(500, 500), 1e-3);
}

TEST(FirstOrder, AnswersTruncateTheCutoffPosition)
{
    RecordModule lp(create_lowpass1, "44100 256 500 lp", 256);
    RecordModule hp(create_highpass1, "44100 256 500 hp", 256);
    t_message answer{};
    for (int v : {0, 1, 13, 64, 100, 127})
    {
        SCOPED_TRACE(v);
        for (const RecordModule* m : {&lp, &hp})
        {
            m->setPosition(1, v);
            ASSERT_TRUE(m->get(1, answer));
            EXPECT_EQ(answer.kind, message_int);
            // Converted back from hertz, a position can land just under its whole number and
            // truncate to v - 1.
            EXPECT_TRUE(answer.value.integer == v || answer.value.integer == v - 1);
        }
    }
    // 13 x log2(10 / 16) is about -8.8, so the answer has to hold at the bottom of the scale.
    lp.load("cutoff 10 }");
    ASSERT_TRUE(lp.get(1, answer));
    EXPECT_EQ(answer.value.integer, 0);
    // The low-pass answers ids it does not have with 0; the high-pass does not answer them.
    ASSERT_TRUE(lp.get(7, answer));
    EXPECT_EQ(answer.value.integer, 0);
    EXPECT_FALSE(hp.get(7, answer));
}

TEST(FirstOrder, PatchTextKeepsTheCutoffInHertz)
{
    RecordModule lp(create_lowpass1, "44100 256 500 lp", 256);
    RecordModule hp(create_highpass1, "44100 256 500 hp", 256);
    EXPECT_EQ(lp.saved("  "), "   cutoff       500\n");
    EXPECT_EQ(hp.saved("  "), "  cutoff     500\n");
    hp.load("   cutoff    1234.5   other 3 }");
    EXPECT_EQ(hp.saved(""), "cutoff     1234.5\n");
    EXPECT_EQ(saved_after_round_trip(lp, create_lowpass1, "44100 256 20 lp"), lp.saved());

    hp.exportRecord();
    // Cleared so that the ids compared come from the load alone.
    hp.sink.clear();
    hp.load("cutoff 16 }");
    EXPECT_EQ(hp.sink.ids(), std::vector<int>({1}));
}

// A cutoff below 0 would make either loop grow; it holds at 0 instead.
TEST(FirstOrder, NegativeCutoffsStaySilentAndFinite)
{
    for (ModuleCreator creator : {create_lowpass1, create_highpass1})
    {
        // Unheld, w would be about -4.27 and the low-pass would multiply its last output by 5.27
        // at each sample, overflowing long before 20000 frames.
        RecordModule m(creator, "44100 256 -30000 f", 256);
        ASSERT_TRUE(m.made());
        m.fill(1, 1.0f);
        EXPECT_TRUE(all_clean(m.run(1, 20000)));
    }
}
