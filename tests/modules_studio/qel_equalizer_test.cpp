// The four-band equaliser: unity at 0 dB, each band's design, the on/off fade, the two switches that change
// nothing heard, and stability while every control moves.
#include "modules/studio/qel_equalizer.h"
#include "record_module_fixture.h"
#include "studio_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
const char* const qel_equalizer_line = "44100 1024 q";

// The seed is fixed, so every call returns the same samples and two modules can be compared on
// equal input. The unsigned state wraps by design; its top 24 bits fit a float exactly and are
// scaled to the range from -1 up to but not including 1.
std::vector<float> noise(int frames)
{
    std::vector<float> samples(static_cast<size_t>(frames));
    uint32_t state = 12345;
    for (float& s : samples)
    {
        state = state * 1664525u + 1013904223u;
        s = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
    return samples;
}

} // namespace

TEST(QelEqualizer, AtZeroDecibelsTheOutputIsTheInput)
{
    RecordModule eq(create_qel_equalizer, qel_equalizer_line);
    const std::vector<float> input = noise(1024);
    eq.feed(1, input);
    eq.process(1024);
    for (int i = 0; i < 1024; ++i)
        ASSERT_NEAR(eq.out(1)[i], input[i], 1e-5f) << i;
}

TEST(QelEqualizer, TheFourBandsMatchTheirDesigns)
{
    RecordModule eq(create_qel_equalizer, qel_equalizer_line);
    eq.load("low_gain 9 low_freq 200 mid1_gain -12 mid1_freq 700 mid1_Q 2 mid2_gain 6 mid2_freq 3000 "
            "mid2_Q 0.5 high_gain -10 high_freq 9000 }");
    const std::vector<float> h = impulse_response(eq, 16384);
    for (double at : {30.0, 200.0, 700.0, 1500.0, 3000.0, 9000.0, 16000.0})
    {
        // The bands are in series, so their gains multiply. The low and high bands have no Q
        // setting and are checked against a fixed 0.7. Some of the frequencies lie on a band's own
        // setting and others between or beyond them, where neighbouring bands overlap.
        const double expected =
            section_gain(1, 9, 200, 0.7, 44100, at) * section_gain(3, -12, 700, 2, 44100, at) *
            section_gain(3, 6, 3000, 0.5, 44100, at) * section_gain(5, -10, 9000, 0.7, 44100, at);
        EXPECT_NEAR(to_db(response_gain(h, at, 44100)), to_db(expected), 0.05) << at;
    }
}

TEST(QelEqualizer, SwitchingOffByMessageFadesThenPassesTheInputExactly)
{
    RecordModule eq(create_qel_equalizer, qel_equalizer_line);
    eq.load("low_gain 15 low_freq 400 }");
    eq.fill(1, 0.5f);
    const float wet = eq.run(1, 44100).back();
    // A constant input is 0 Hz, where the low band applies its whole 15 dB: 0.5 * 5.62 = 2.81.
    // Halfway through the fade this makes about 1.66.
    EXPECT_NEAR(wet, 0.5 * std::pow(10.0, 15.0 / 20), 1e-3);
    eq.setPosition(65535, 0);
    const std::vector<float> fading = eq.run(1, 4100);
    // The ticks run on from the last call; halfway through the fade the output is halfway back to dry.
    EXPECT_NEAR(fading[2000], 0.5f * (wet + 0.5f), 0.01f);
    EXPECT_EQ(fading[4099], 0.5f);
    for (float sample : eq.run(1, 1024))
        ASSERT_EQ(sample, 0.5f);
    // Switched on by a state load: the sections start from silence at once, with no fade.
    eq.load("on_off 1 }");
    const std::vector<float> back = eq.run(1, 1);
    EXPECT_NE(back[0], 0.5f);
}

TEST(QelEqualizer, SwitchingOffByALoadTakesEffectAtOnce)
{
    RecordModule eq(create_qel_equalizer, qel_equalizer_line);
    eq.load("mid1_gain 12 }");
    const std::vector<float> input = noise(1024);
    eq.feed(1, input);
    eq.process(1024);
    eq.load("on_off 0 }");
    eq.process(1024);
    // The input buffer still holds the same noise, so exact equality from the first sample shows
    // that a load skips the fade a message would start.
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(eq.out(1)[i], input[i]);
}

TEST(QelEqualizer, TheTwoSwitchesAreKeptButChangeNothingHeard)
{
    RecordModule plain(create_qel_equalizer, qel_equalizer_line);
    RecordModule switched(create_qel_equalizer, qel_equalizer_line);
    for (const RecordModule* eq : {&plain, &switched})
    {
        eq->load("mid2_gain -7 }");
        eq->feed(1, noise(1024));
    }
    switched.setPosition(50, 1);
    switched.setPosition(52, 100);
    plain.process(1024);
    switched.process(1024);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(plain.out(1)[i], switched.out(1)[i]);
    t_message answer;
    ASSERT_TRUE(switched.get(52, answer));
    // Position 100 reads back as 1, so this control is kept as a plain on/off value rather than as
    // the number sent.
    EXPECT_EQ(answer.value.real, 1.0f);
    const std::string text = switched.saved("");
    EXPECT_NE(text.find("rms_on"), std::string::npos);
    EXPECT_EQ(saved_after_round_trip(switched, create_qel_equalizer, qel_equalizer_line), switched.saved());
}

TEST(QelEqualizer, TheSecondInputIsNotHeard)
{
    RecordModule connected(create_qel_equalizer, qel_equalizer_line);
    // This module is built with {2} and gets nothing on its second input, while the other gets a
    // constant 0.9 there. Exact equality rules out even a tiny leak into the output.
    RecordModule free(create_qel_equalizer, qel_equalizer_line, 1024, {2});
    for (const RecordModule* eq : {&connected, &free})
    {
        eq->load("high_gain 8 }");
        eq->feed(1, noise(1024));
    }
    connected.fill(2, 0.9f);
    connected.process(1024);
    free.process(1024);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(connected.out(1)[i], free.out(1)[i]);
}

TEST(QelEqualizer, StaysBoundedWhileEveryControlMoves)
{
    RecordModule eq(create_qel_equalizer, "16000 1024 q");
    const std::vector<float> input = noise(1024);
    eq.feed(1, input);
    for (int block = 0; block < 200; ++block)
    {
        // As 53 is odd, each control passes through all 128 positions within 128 blocks, in jumps
        // rather than small steps, and the id offset keeps the controls from moving together. Id
        // 10 goes 70, 123, 48 in the first three blocks.
        for (int id : {10, 14, 20, 22, 24, 30, 32, 34, 40, 44})
            eq.setPosition(id, (block * 53 + id * 7) % 128);
        // Every seventh block switches off for 1024 samples only. A fade takes about 4000, so it
        // is turned back midway while the filters keep changing.
        eq.setPosition(65535, block % 7 == 0 ? 0 : 1);
        eq.process(1024);
        for (int i = 0; i < 1024; ++i)
            ASSERT_TRUE(std::isfinite(eq.out(1)[i]) && std::fabs(eq.out(1)[i]) < 50.0f) << block;
    }
}
