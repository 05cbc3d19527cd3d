// The spring reverb: its delays, far-end reflection, junction and diffuser, the settings that clear its
// lines, the rate it follows, and the guards on loaded settings.
#include "impulse_response.h"
#include "modular/records/parameter_list.h"
#include "modules/wave_guide/spring_reverb.h"
#include "realtime_probe.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace
{
enum : int
{
    id_delay = 1,
    id_cut_off = 2,
    id_damping = 3,
    id_surface_ratio = 4,
    id_length_ratio = 5,
    id_diff_g = 6,
    id_diff_delay = 7,
};

// Below this the output is silence: the far end's anti-denormal offset circulates at about 1e-22.
constexpr float silence = 1e-15f;

// The first frame where the output is not silence.
int first_sound(const std::vector<float>& heard)
{
    for (size_t i = 0; i < heard.size(); ++i)
        if (std::fabs(heard[i]) > silence)
            return static_cast<int>(i);
    return -1;
}

} // namespace

TEST(SpringReverb, DefaultImpulseArrivesAfterDMinusOneSamples)
{
    RecordModule spring(create_spring_reverb, "44100 1024 s");
    ASSERT_TRUE(spring.made());
    // D = int(0.03 * 44100) = 1323; the forward line takes D - 1 samples.
    const std::vector<float> heard = impulse_response(spring, 6000);
    EXPECT_EQ(first_sound(heard), 1322);
    EXPECT_FLOAT_EQ(heard[1322], 1.0f);
    // The far end sends it back damped and low-passed (gain 1 at 0 Hz); the driven end inverts it, and it
    // comes out again after two more trips of D - 1.
    for (int i = 1323; i < 3 * 1322; ++i)
        ASSERT_LT(std::fabs(heard[i]), silence) << i;
    EXPECT_NEAR(sum_of(heard, 3 * 1322, 3 * 1322 + 600), -0.99f, 0.002f);
}

TEST(SpringReverb, JunctionScalesThePassingWaveByOnePlusR)
{
    for (float ratio : {1.5f, 0.5f, 1.0f, 0.8f})
    {
        RecordModule spring(create_spring_reverb, "44100 1024 s");
        spring.setValue(id_surface_ratio, ratio);
        const float r = (ratio - 1.0f) / (ratio + 1.0f);
        const std::vector<float> heard = impulse_response(spring, 1400);
        EXPECT_EQ(first_sound(heard), 1322) << ratio;
        EXPECT_NEAR(heard[1322], 1.0f + r, 1e-6f) << ratio;
    }
}

TEST(SpringReverb, DiffuserIsAnAllPassOfItsDelay)
{
    struct Case
    {
        float g;
        int delay;
    };
    const Case cases[] = {{0.5f, 10}, {0.9f, 3}, {0.3f, 0}};
    for (const Case& c : cases)
    {
        RecordModule spring(create_spring_reverb, "44100 1024 s");
        spring.setValue(id_diff_g, c.g);
        spring.setValue(id_diff_delay, static_cast<float>(c.delay));
        const std::vector<float> heard = impulse_response(spring, 1322 + 4 * std::max(c.delay, 1) + 1);
        // y(n) = -g x(n) + x(n - dd) + g y(n - dd). With dd = 0 the input history is the sample just
        // written and the output history the one written a whole line earlier (silence here).
        if (c.delay == 0)
        {
            EXPECT_NEAR(heard[1322], 1.0f - c.g, 1e-6f);
            continue;
        }
        std::vector<float> expected(4 * c.delay + 1, 0.0f);
        for (int n = 0; n < static_cast<int>(expected.size()); ++n)
            expected[n] = (n == 0 ? -c.g : 0.0f) + (n == c.delay ? 1.0f : 0.0f) +
                          (n >= c.delay ? c.g * expected[n - c.delay] : 0.0f);
        for (int n = 0; n < static_cast<int>(expected.size()); ++n)
            EXPECT_NEAR(heard[1322 + n], expected[n], 1e-6f) << c.g << " " << c.delay << " at " << n;
    }
}

TEST(SpringReverb, DelayMessageSetsTheLengthAndClearsTheLines)
{
    RecordModule spring(create_spring_reverb, "44100 1024 s");
    spring.fill(1, 0.5f);
    spring.run(1, 3000);
    spring.setValue(id_delay, 0.2f);
    // The lines start silent: only the new input comes out, int(0.2 * 44100) - 1 samples later.
    const std::vector<float> heard = impulse_response(spring, 9000);
    EXPECT_EQ(first_sound(heard), 8819);
    spring.setValue(id_length_ratio, 0.3f);
    EXPECT_EQ(first_sound(impulse_response(spring, 9000)), 8819);
}

TEST(SpringReverb, DelayBeyondTheLinesIsHeldAtTheirLength)
{
    struct Case
    {
        const char* line;
        float delay; // 0 keeps the creation default
    };
    // 0.2 s at 96 kHz and 0.03 s at 768 kHz ask for more than 16383 samples; they do not wrap round to a
    // short delay.
    const Case cases[] = {{"96000 1024 s", 0.2f}, {"768000 1024 s", 0.0f}, {"192000 1024 s", 0.15f}};
    for (const Case& c : cases)
    {
        RecordModule spring(create_spring_reverb, c.line);
        if (c.delay > 0.0f)
            spring.setValue(id_delay, c.delay);
        EXPECT_EQ(first_sound(impulse_response(spring, 17000)), 16382) << c.line;
    }
}

TEST(SpringReverb, CutOffFollowsANewSampleRate)
{
    RecordModule moved(create_spring_reverb, "44100 1024 a");
    moved.record()->set_sampling_rate(moved.record(), 88200);
    // The delay keeps its samples until the next delay change.
    EXPECT_EQ(first_sound(impulse_response(moved, 2000)), 1322);
    moved.setValue(id_delay, 0.04f);
    RecordModule fresh(create_spring_reverb, "88200 1024 b");
    fresh.setValue(id_delay, 0.04f);
    const std::vector<float> a = impulse_response(moved, 12000);
    const std::vector<float> b = impulse_response(fresh, 12000);
    EXPECT_EQ(first_sound(a), 3527);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(a[i], b[i], 1e-6f) << i;
    // A rate of 0 or below is no rate.
    moved.record()->set_sampling_rate(moved.record(), 0);
    moved.setValue(id_delay, 0.05f);
    EXPECT_EQ(first_sound(impulse_response(moved, 5000)), 4409);
}

TEST(SpringReverb, OnlyLoadedOrMessagedChangesAreApplied)
{
    RecordModule spring(create_spring_reverb, "44100 1024 s");
    ASSERT_TRUE(module_set_parameter_text(spring.record(), "delay", "0.1"));
    spring.record()->parameter_changed(spring.record(), id_delay, parameter_registered);
    EXPECT_EQ(first_sound(impulse_response(spring, 5000)), 1322);
    spring.record()->parameter_changed(spring.record(), id_delay, parameter_loaded);
    EXPECT_EQ(first_sound(impulse_response(spring, 5000)), 4409);
}

TEST(SpringReverb, TailNeverTurnsDenormal)
{
    RecordModule spring(create_spring_reverb, "44100 1024 s");
    spring.setValue(id_damping, 0.2f);
    for (const float y : impulse_response(spring, 400000))
        ASSERT_NE(std::fpclassify(y), FP_SUBNORMAL);
}

TEST(SpringReverb, ResetSilencesTheMainLines)
{
    RecordModule spring(create_spring_reverb, "44100 1024 s");
    impulse_response(spring, 500);
    spring.record()->reset(spring.record());
    const std::vector<float> heard = spring.run(1, 6000);
    EXPECT_EQ(first_sound(heard), -1);
}

TEST(SpringReverb, LoadedSettingsOutsideTheirRangesKeepTheOutputBounded)
{
    RecordModule spring(create_spring_reverb, "44100 1024 s");
    spring.load("damping_coef 5 diff_g 3 diff_delay 1000 delay 100 length_ratio 7 f_cut_off 1e9 "
                "surface_ratio -4 }");
    float peak = 0.0f;
    for (const float y : impulse_response(spring, 100000))
    {
        ASSERT_TRUE(std::isfinite(y));
        ASSERT_NE(std::fpclassify(y), FP_SUBNORMAL);
        peak = std::max(peak, std::fabs(y));
    }
    EXPECT_GT(peak, 0.0f);
    EXPECT_LT(peak, 10.0f);
}

TEST(SpringReverb, PatchTextRoundTripsEverySetting)
{
    RecordModule spring(create_spring_reverb, "44100 1024 s");
    spring.setValue(id_delay, 0.05f);
    spring.setValue(id_cut_off, 2500.0f);
    spring.setValue(id_damping, 0.8f);
    spring.setValue(id_surface_ratio, 1.25f);
    spring.setValue(id_length_ratio, 0.3f);
    spring.setValue(id_diff_g, 0.4f);
    spring.setValue(id_diff_delay, 12.0f);
    const std::string text = spring.saved();
    std::istringstream lines(text);
    std::vector<std::string> names;
    std::string name, value;
    while (lines >> name >> value)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"delay", "f_cut_off", "damping_coef", "surface_ratio",
                                               "length_ratio", "diff_g", "diff_delay"}));
    EXPECT_EQ(saved_after_round_trip(spring, create_spring_reverb, "44100 1024 t"), text);
    // The loaded copy plays the same.
    RecordModule copy(create_spring_reverb, "44100 1024 t");
    copy.load(text + "}\n");
    const std::vector<float> a = impulse_response(spring, 8000);
    const std::vector<float> b = impulse_response(copy, 8000);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(a[i], b[i], 1e-6f) << i;
}

TEST(SpringReverb, DecayMessageReachesTheDelay)
{
    RecordModule spring(create_spring_reverb, "44100 1024 s");
    spring.setPosition(1, 127);
    EXPECT_EQ(first_sound(impulse_response(spring, 9000)), 8819);
    t_message answer{};
    ASSERT_TRUE(spring.get(1, answer));
    EXPECT_EQ(answer.value.real, 127.0f);
}

TEST(SpringReverb, CreationLineAndNames)
{
    EXPECT_EQ(create_spring_reverb("44100"), nullptr);
    EXPECT_EQ(create_spring_reverb("-5 1024 s"), nullptr);
    RecordModule spring(create_spring_reverb, "44100 512 spring");
    EXPECT_STREQ(spring.record()->type_name, "spring_reverb");
    EXPECT_STREQ(spring.record()->name, "spring");
}

TEST(SpringReverb, ProcessingAndMessagesAllocateNothing)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot count allocations";
    RecordModule spring(create_spring_reverb, "44100 256 s", 256);
    spring.fill(1, 0.25f);
    RealtimeProbe probe;
    t_message answer{};
    probe.start();
    for (int block = 0; block < 20; ++block)
    {
        spring.setPosition(id_cut_off, block * 5);
        spring.setPosition(id_delay, block * 3);
        spring.setPosition(id_diff_g, block);
        spring.process(256);
        spring.get(id_delay, answer);
    }
    spring.record()->reset(spring.record());
    probe.stop();
    EXPECT_EQ(probe.allocations(), 0u);
    EXPECT_EQ(probe.locks(), 0u);
}
