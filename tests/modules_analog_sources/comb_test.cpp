/*
 * Checks the comb's delay, feedback, tuning and patch text through a RecordModule. The sound tests
 * send a single impulse through the comb and measure each echo by its area, which gives the gain,
 * and its centre, which gives the delay to a fraction of a sample. Parameters are set before the
 * impulse, because the delay line keeps its contents between runs. The remaining tests compare
 * answered positions, force extreme delays and reload saved settings.
 */
#include "modules/analog_sources/comb.h"

#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
int answer_of(const RecordModule& module, int id)
{
    t_message answer{};
    // EXPECT is used because ASSERT cannot return from a function that yields a value. A failed
    // get is recorded with its id and the test goes on.
    EXPECT_TRUE(module.get(id, answer)) << id;
    return answer.value.integer;
}

// Area and centre of the output between two samples.
struct Echo
{
    double area;
    double centre;
};

// A fractional delay spreads the impulse over neighbouring samples, so the loudest index would be
// too coarse. Parts of 0.25 at sample 171 and 0.75 at 172 give area 1 and centre 171.75. A window
// past the end is cut short, and an area of zero gives centre 0 instead of a division by zero.
Echo echo_between(const std::vector<float>& heard, size_t from, size_t to)
{
    double area = 0.0;
    double moment = 0.0;
    for (size_t i = from; i < to && i < heard.size(); ++i)
    {
        area += heard[i];
        moment += heard[i] * static_cast<double>(i);
    }
    return {area, area != 0.0 ? moment / area : 0.0};
}

std::vector<float> impulse_response(const RecordModule& comb, int frames)
{
    comb.fill(1, 0.0f);
    comb.in(1)[0] = 1.0f;
    std::vector<float> heard = comb.run(1, std::min(frames, comb.block()));
    // The input buffer is used again for each block, so the impulse must be removed before going
    // on, or later blocks would each send another one.
    comb.in(1)[0] = 0.0f;
    if (frames > comb.block())
    {
        const std::vector<float> rest = comb.run(1, frames - comb.block());
        heard.insert(heard.end(), rest.begin(), rest.end());
    }
    return heard;
}

TEST(Comb, ANewCombDelaysByTheRateOver256)
{
    RecordModule comb(create_comb, "44100 1024 comb");
    ASSERT_TRUE(comb.made());
    // D = 44100 / 256 - 0.5 = 171.7656: the integer 171, the fraction 49/64, and half a sample more.
    const Echo first = echo_between(impulse_response(comb, 1024), 100, 300);
    EXPECT_NEAR(first.area, 1.0, 1e-5);
    // The half sample brings the centre to 172.2656, which is 44100 / 256 itself.
    EXPECT_NEAR(first.centre, 171.0 + 49.0 / 64.0 + 0.5, 1e-3);
    EXPECT_EQ(answer_of(comb, 9), 256);
}

TEST(Comb, FeedbackRepeatsTheEchoScaledEachTime)
{
    RecordModule comb(create_comb, "44100 1024 comb");
    comb.setPosition(7, 64);
    // The gain of one pass is the eighth root of the scaled position: 64 gives about 0.504, and
    // its eighth root is about 0.918.
    const double c = std::pow(64 * 0.007874016, 0.125);
    const std::vector<float> heard = impulse_response(comb, 2048);
    const double period = 171.0 + 49.0 / 64.0 + 0.5;
    for (int k = 1; k <= 5; ++k)
    {
        const size_t centre = static_cast<size_t>(k * period);
        const Echo echo = echo_between(heard, centre - 40, centre + 40);
        // The first echo has not been through the feedback yet, hence the power k - 1. The fifth
        // has passed four times and keeps about 0.71 of the area.
        EXPECT_NEAR(echo.area, std::pow(c, k - 1), 1e-4) << k;
        EXPECT_NEAR(echo.centre, k * period, 0.05) << k;
    }
}

TEST(Comb, FullFeedbackDoesNotDecay)
{
    RecordModule comb(create_comb, "44100 1024 comb");
    comb.setPosition(7, 127);
    EXPECT_EQ(answer_of(comb, 7), 127);
    const std::vector<float> heard = impulse_response(comb, 4096);
    // By sample 3000 the impulse has gone round about 17 times. A window of five periods should
    // still hold five echoes of area 1.
    EXPECT_NEAR(echo_between(heard, 3000, 3000 + 172 * 5).area, 5.0, 0.1);
}

TEST(Comb, ModulationOfOneOctavePerVoltHalvesTheDelay)
{
    RecordModule comb(create_comb, "44100 1024 comb");
    // At this position one volt on input 2 shifts the tuning by one octave.
    comb.setPosition(5, 64);
    comb.fill(2, 1.0f);
    const std::vector<float> heard = impulse_response(comb, 512);
    // 171.7656 / 2 = 85.8828: 85, 56/64 and half a sample.
    EXPECT_NEAR(echo_between(heard, 40, 140).centre, 85.0 + 56.0 / 64.0 + 0.5, 1e-3);
}

TEST(Comb, TuningPositionsAnswerBack)
{
    RecordModule comb(create_comb, "44100 1024 comb");
    comb.setPosition(1, 0);
    comb.setPosition(2, 64);
    comb.setPosition(3, 2);
    EXPECT_EQ(answer_of(comb, 9), 50);
    // Two range steps down are two octaves, a quarter of the frequency; the answer is cut to a
    // whole number, so 50 becomes 12.
    comb.setPosition(3, 0);
    EXPECT_EQ(answer_of(comb, 9), 12);
    // A position is turned into a tuning value and back, so a truncation on the way would show up
    // as an answer one too low.
    for (int position = 0; position <= 127; ++position)
    {
        comb.setPosition(1, position);
        comb.setPosition(2, position);
        EXPECT_EQ(answer_of(comb, 1), position);
        EXPECT_EQ(answer_of(comb, 2), position);
    }
    for (int position = 0; position <= 5; ++position)
    {
        comb.setPosition(3, position);
        EXPECT_EQ(answer_of(comb, 3), position);
    }
}

TEST(Comb, ExtremeTuningAndModulationStayInsideTheDelayLine)
{
    RecordModule comb(create_comb, "44100 1024 comb");
    comb.setPosition(5, 127);
    comb.setPosition(7, 100);
    // Range 125 octaves up makes the base delay negative; huge voltages ask for delays far past the line.
    for (int range : {127, 0})
    {
        comb.setPosition(3, range);
        // The same comb is kept for all levels, so a value that is not finite and enters the
        // feedback would also spoil the runs after it.
        for (float level : {1e30f, -1e30f, -20.0f, 20.0f})
        {
            comb.fill(2, level);
            comb.fill(1, 0.5f);
            for (float sample : comb.run(1, 3000))
                ASSERT_TRUE(std::isfinite(sample)) << range << " " << level;
        }
    }
}

TEST(Comb, PatchTextRoundTripsAndHoldsTheFeedback)
{
    RecordModule comb(create_comb, "44100 1024 comb");
    comb.setPosition(1, 40);
    comb.setPosition(2, 70);
    comb.setPosition(3, 3);
    comb.setPosition(5, 10);
    comb.setPosition(6, 20);
    comb.setPosition(7, 30);
    EXPECT_EQ(saved_after_round_trip(comb, create_comb, "44100 1024 copy"), comb.saved());
    EXPECT_EQ(comb.saved("").substr(0, 29), " coarse       7.0273\n fine   ");

    RecordModule loaded(create_comb, "44100 1024 loaded");
    loaded.exportRecord();
    loaded.load(" feedback 5 range 1 }");
    // Seven ids are reported although the text names two settings. The order is fixed, with 7
    // ahead of 5 and 6.
    EXPECT_EQ(loaded.sink.ids(), (std::vector<int>{1, 2, 3, 7, 5, 6, 9}));
    EXPECT_EQ(answer_of(loaded, 7), 127);
    EXPECT_EQ(answer_of(loaded, 9), 512);
    // A feedback of 5 is held to the top position, so repeats stay at the level of the impulse;
    // taken as it stands, it would make them grow with each pass.
    for (float sample : impulse_response(loaded, 4096))
        ASSERT_LE(std::fabs(sample), 1.0f);
}
} // namespace
