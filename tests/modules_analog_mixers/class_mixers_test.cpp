/*
 * Runs the analog mixers family's summing mixers, stereo volume, scaler and stereo selector sample
 * by sample and compares their output with sums worked out by hand. Each module is found by type
 * name in the family's table and built from a creation line; ports are then filled, counting from
 * 1, parameters set and blocks processed. A module keeps its gains and running fades from one call
 * to the next, so the order of setValue, load, reset and run decides each expected number.
 */
#include "modules/analog_mixers/class_mixers.h"

#include "modular/registry/type_registration.h"
#include "modules/analog_mixers/analog_mixers_family.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The family's own creator for a class-based type.
ModuleCreator creator_of(const char* type_name)
{
    const t_class_module_type* row = find_family_class(analog_mixers_family, type_name);
    // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in a
    // function that returns one. An unknown type is reported here and yields a null creator.
    EXPECT_NE(row, nullptr) << type_name;
    return row != nullptr ? row->creator : nullptr;
}

class ClassModule : public RecordModule
{
public:
    ClassModule(const char* type_name, const std::string& line) : RecordModule(creator_of(type_name), line) {}
};
} // namespace

TEST(MixerWithGain, ANewMixerOutputsThePlainSum)
{
    for (const char* type : {"mixer_with_gain_3", "mixer_with_gain_4"})
    {
        SCOPED_TRACE(type);
        ClassModule mixer(type, "44100 1024 mix");
        ASSERT_TRUE(mixer.made());
        const int inputs = mixer.record()->input_count;
        EXPECT_EQ(inputs, std::string(type) == "mixer_with_gain_3" ? 3 : 4);
        float sum = 0.0f;
        for (int k = 1; k <= inputs; ++k)
        {
            // Multiples of 0.125 are exact in binary, so the sums, 0.75 for three inputs and 1.25
            // for four, can be compared without a tolerance.
            mixer.fill(k, 0.125f * k);
            sum += 0.125f * k;
        }
        EXPECT_EQ(mixer.run(1, 8), std::vector<float>(8, sum));
    }
}

// Held gains, at unity or loaded: every frame of a block of any length is input 1 x g1 + input 2 x g2 + ...
// added in port order, which the inputs' sizes make show (1e8 + 1 - 1e8 is 0 in single precision, while
// 1e8 - 1e8 + 1 would be 1).
TEST(MixerWithGain, WithItsGainsHeldEachFrameIsTheSumInPortOrder)
{
    struct Gains
    {
        const char* loaded;
        float g[4];
    };
    const Gains gains[] = {{"", {1.0f, 1.0f, 1.0f, 1.0f}},
                           {" Gain1 0.5 Gain2 2 Gain3 0 Gain4 1.5\n}\n", {0.5f, 2.0f, 0.0f, 1.5f}}};
    for (const Gains& held : gains)
        for (int frames : {1, 7, 8, 9, 23, 64})
        {
            SCOPED_TRACE(std::to_string(frames) +
                         (held.loaded[0] != '\0' ? " frames, loaded gains" : " frames"));
            ClassModule mixer("mixer_with_gain_4", "44100 1024 mix");
            mixer.load(held.loaded[0] != '\0' ? held.loaded : "}\n");
            std::vector<float> in[4];
            for (int i = 0; i < frames; ++i)
            {
                const float big = i % 2 == 0 ? 1e8f : -1e8f;
                in[0].push_back(big);
                in[1].push_back(1.0f + 0.25f * static_cast<float>(i % 5));
                in[2].push_back(i % 3 == 0 ? 3.0f : 0.0f);
                // Cancels input 1 after the gains: with the loaded ones, 1e8 x 0.5 is 5e7, and
                // -1e8 / 1.5 x 0.5 comes back to about -5e7 once multiplied by 1.5. What is left
                // is the rounding of the small inputs added in between.
                in[3].push_back(-big / held.g[3] * held.g[0]);
            }
            std::vector<float> expected;
            for (int i = 0; i < frames; ++i)
            {
                // The sum stays in single precision so that it rounds after each addition as the
                // module must; a double would keep the small inputs and fail the exact comparison.
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k)
                    sum += in[k][static_cast<size_t>(i)] * held.g[k];
                expected.push_back(sum);
            }
            for (int k = 0; k < 4; ++k)
                mixer.feed(k + 1, in[k]);
            EXPECT_EQ(mixer.run(1, frames), expected);
        }
}

// At 44100 the fade lasts 441 samples. Input 2 contributes 2 x (1 - i / 441) on top of the steady
// 1 + 4, so sample 0 is still 7, sample 220 is about 6.002, and from sample 441 on the output is
// exactly 5.
TEST(MixerWithGain, AGainFadesOverAHundredthOfTheRateStartingAfterTheFirstSample)
{
    ClassModule mixer("mixer_with_gain_3", "44100 1024 mix");
    mixer.fill(1, 1.0f);
    mixer.fill(2, 2.0f);
    mixer.fill(3, 4.0f);
    mixer.setValue(2, 0.0f);
    const std::vector<float> out = mixer.run(1, 600);
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_NEAR(out[1], 5.0f + 2.0f * (1.0f - 1.0f / 441), 1e-5f);
    EXPECT_NEAR(out[220], 5.0f + 2.0f * (1.0f - 220.0f / 441), 1e-4f);
    EXPECT_GT(out[440], 5.0f);
    for (int i = 441; i < 600; ++i)
        ASSERT_EQ(out[i], 5.0f) << i;
}

TEST(MixerWithGain, GainsAreClampedLoadedAtOnceAndSnappedOnReset)
{
    ClassModule mixer("mixer_with_gain_4", "48000 1024 mix");
    mixer.setValue(1, -5.0f);
    mixer.setPosition(2, 3);
    mixer.setValue(3, 3e38f);
    // The saved text gives the clamped targets although no sample has been processed yet, so it
    // does not wait for the fades.
    EXPECT_EQ(mixer.saved(""), " Gain1 0\n Gain2 3\n Gain3 1.7e+038\n Gain4 1\n");
    for (int k = 1; k <= 4; ++k)
        mixer.fill(k, 1.0f);
    // Ends the fades at their targets; without it the first sample would still use a gain of 1 on
    // input 2 instead of 3.
    mixer.record()->reset(mixer.record());
    mixer.setValue(3, 0.0f);
    // Loading replaces gain 3 while it is fading down from 1.7e38. Had it only set a new target,
    // that huge gain would still be heard in the next sample.
    mixer.load(" Gain4 0.5 Gain3 2\n}\n");
    EXPECT_EQ(mixer.run(1, 1)[0], 0.0f + 3.0f + 2.0f + 0.5f);
    mixer.setValue(4, 1.5f);
    // Uses up samples 0 to 479 of a 480-sample fade, so the target, 0 + 3 + 2 + 1.5, is first
    // reached in the following call.
    mixer.run(1, 480);
    EXPECT_LT(mixer.out(1)[479], 6.5f);
    EXPECT_EQ(mixer.run(1, 1)[0], 6.5f);
    EXPECT_EQ(saved_after_round_trip(mixer, creator_of("mixer_with_gain_4"), "48000 1024 mix"),
              mixer.saved());
}

TEST(StereoVolumeWithSideChain, MixesTheSideChainInAndAppliesTheGain)
{
    ClassModule volume("stereo_volume_with_side_chain", "44100 1024 vol");
    ASSERT_TRUE(volume.made());
    volume.fill(1, 1.0f);
    volume.fill(2, -1.0f);
    volume.fill(3, 0.25f);
    volume.fill(4, 0.5f);
    EXPECT_EQ(volume.run(1, 1)[0], 1.25f);
    volume.setValue(1, 0.5f);
    volume.setValue(2, 2.0f);
    volume.process(442);
    EXPECT_EQ(volume.out(1)[0], 1.25f);
    EXPECT_LT(volume.out(1)[440], 1.0f);
    // The side chain is scaled first and the main gain then applies to the whole sum: (0.25 x 2 +
    // 1) x 0.5 is 0.75 on the left, and the right side comes to 0.
    EXPECT_EQ(volume.out(1)[441], (0.25f * 2.0f + 1.0f) * 0.5f);
    EXPECT_EQ(volume.out(2)[441], (0.5f * 2.0f - 1.0f) * 0.5f);
    EXPECT_EQ(volume.saved(""), " Gain 0.5\n SideChainGain 2\n");
}

TEST(ScalerModule, OffsetsThenScales)
{
    ClassModule scaler("scaler_module", "44100 1024 1 0.5 sc");
    ASSERT_TRUE(scaler.made());
    EXPECT_STREQ(scaler.record()->name, "sc");
    scaler.feed(1, {-1.0f, 1.0f, 0.0f});
    // The offset 1 is added before the scale 0.5, so -1 gives 0 and 1 gives 1. Scaling first would
    // give 0.5 and 1.5.
    EXPECT_EQ(scaler.run(1, 3), (std::vector<float>{0.0f, 1.0f, 0.5f}));
    EXPECT_EQ(scaler.saved(), "");
}

TEST(SmoothStereoSelector, StartsOnChannelZeroAndCrossFadesToTheNextChoice)
{
    ClassModule selector("smooth_stereo_selector", "44100 1024 sel");
    ASSERT_TRUE(selector.made());
    for (int c = 0; c < 10; ++c)
    {
        // Channel c takes ports 2c + 1 and 2c + 2 for left and right, so channel 3 is heard as 4
        // and -4.
        selector.fill(2 * c + 1, float(c + 1));
        selector.fill(2 * c + 2, -float(c + 1));
    }
    EXPECT_EQ(selector.run(1, 4), std::vector<float>(4, 1.0f));
    EXPECT_EQ(selector.output(2, 4), std::vector<float>(4, -1.0f));

    selector.setValue(1, 3.0f);
    selector.process(500);
    const float* left = selector.out(1);
    EXPECT_EQ(left[0], 1.0f);
    // Halfway both channels are heard, each at about half.
    EXPECT_NEAR(left[220], 1.0f * (1.0f - 220.0f / 441) + 4.0f * (220.0f / 441), 1e-4f);
    for (int i = 441; i < 500; ++i)
        ASSERT_EQ(left[i], 4.0f) << i;
    EXPECT_EQ(selector.out(2)[499], -4.0f);
    EXPECT_EQ(selector.saved(""), " Selector 3\n");
}

TEST(SmoothStereoSelector, AValueThatIsNoChannelFadesEverythingOut)
{
    ClassModule selector("smooth_stereo_selector", "44100 1024 sel");
    selector.fill(1, 1.0f);
    selector.fill(5, 1.0f);
    // 2.5 lies between two channels, and -1 and 10 just outside 0 to 9. Channel 2 carries a signal
    // through port 5, so cutting 2.5 down to 2 would be heard.
    for (float value : {2.5f, -1.0f, 10.0f})
    {
        SCOPED_TRACE(value);
        selector.setValue(1, 0.0f);
        // The previous value left every channel faded out; the reset brings channel 0 back at full
        // level so that each pass has something to fade.
        selector.record()->reset(selector.record());
        selector.setValue(1, value);
        const std::vector<float> out = selector.run(1, 442);
        EXPECT_GT(out[0], 0.99f);
        EXPECT_GT(out[440], 0.0f);
        EXPECT_EQ(out[441], 0.0f);
    }
}

TEST(SmoothStereoSelector, ResetSnapsAndALoadedChoiceFadesToIt)
{
    ClassModule selector("smooth_stereo_selector", "48000 1024 sel");
    selector.fill(1, 1.0f);
    selector.fill(3, 2.0f);
    // Unlike the mixer's loaded gains, a loaded channel is faded to, here over 480 samples.
    selector.load(" Selector 1\n}\n");
    const std::vector<float> out = selector.run(1, 481);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_GT(out[479], 1.9f);
    EXPECT_EQ(out[480], 2.0f);
    selector.setValue(1, 0.0f);
    selector.record()->reset(selector.record());
    // A fade would still give about 2 in this first sample.
    EXPECT_EQ(selector.run(1, 1)[0], 1.0f);
}
