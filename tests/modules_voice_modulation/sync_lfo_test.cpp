/*
 * Tests an LFO that makes its own clock or follows an incoming one, and that puts out a clock, a
 * reset pulse and a signal. The signal tests feed a regular pulse train and read the second cycle,
 * where sample positions map directly to phase. The other tests drive the reset through its input
 * and its message, stop the clock in mid-run, and check limits and patch text. Settings and input
 * levels persist in the record between blocks, so the order of messages and runs inside a test
 * matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lfo_expectations.h"
#include "module_bench.h"
#include "modules/voice_modulation/sync_lfo.h"

namespace
{
// These are 1-based output numbers, as ModuleBench::out and render expect them.
constexpr int clock_out = 1;
constexpr int reset_out = 2;
constexpr int signal_out = 3;

t_module* make_sync_lfo(int rate)
{
    return create_sync_lfo((std::to_string(rate) + " 512 clocked").c_str());
}

// Clock source 1 with ticks every 10 samples and division 20 (V = 60): from the second cycle on, one
// cycle lasts 600 samples and starts at sample 600 with phase 0.
std::vector<float> clocked_signal(ModuleBench& lfo, int frames)
{
    // Parameter 1 selects the incoming clock, without which the pulses on input 1 would not set
    // the cycle; parameter 4 picks the division by table index, not by tick count.
    lfo.sendInt(1, 1);
    lfo.sendInt(4, 20);
    const std::vector<std::vector<float>> inputs = {pulses(frames, 10)};
    return lfo.render(frames, 128, signal_out, &inputs);
}
} // namespace

TEST(SyncLfo, InternalClockMakes240TicksABeat)
{
    for (int rate : {44100, 48000})
    {
        SCOPED_TRACE(rate);
        ModuleBench lfo(make_sync_lfo(rate));
        // h = 30 sr / (240 * 120): 45.9375 samples at 44.1 kHz, 50 at 48 kHz.
        const double period = 2.0 * 30.0 * rate / (240.0 * 120.0);
        const int frames = static_cast<int>(period * 1000.0) + 10;
        const std::vector<float> clock = lfo.render(frames, 512, clock_out);
        std::vector<int> rises;
        for (size_t j = 1; j < clock.size(); ++j)
            if (clock[j] > 0.5f && clock[j - 1] < 0.5f)
                rises.push_back(static_cast<int>(j));
        // A thousand rises enclose 999 periods. Averaging over them shrinks the whole-sample
        // rounding of the two end points to about a thousandth of a sample, so a slow drift would
        // show.
        ASSERT_EQ(rises.size(), 1000u);
        EXPECT_NEAR(static_cast<double>(rises.back() - rises.front()) / 999.0, period, 0.01);
    }
}

TEST(SyncLfo, ShapesOverTheClockedCycle)
{
    struct Case
    {
        int wave;
        int pulse_width;
        float phase;
        float expected;
    };
    // The triangle bends at the raw fraction o, about 0.504 for width 64, while the pulse switches
    // at w, which is squeezed into 0.05 to 0.95 so that neither level vanishes at the extreme
    // widths.
    const float o = 64.0f / 127.0f;
    const float w = 0.05f + 0.9f * o;
    // A cubic with zeros at v = 0, 0.5 and 1, shifted by a quarter cycle; the floor wraps negative
    // phases back into [0, 1).
    auto sine = [](float phase)
    {
        const float v = (phase - 0.25f) - std::floor(phase - 0.25f);
        return (20.785267f * v * v + 10.392633f) * v + (-31.177902f) * v * v;
    };
    // Width 0 leaves the triangle a pure rising ramp and width 127 a pure falling one. The pulse
    // cases probe 0.01 to either side of the switch, six samples of a 600-sample cycle, and the
    // last sine case sits on the cubic's peak.
    const Case cases[] = {
        {0, 64, 0.25f, 1.0f - 2.0f * 0.25f / o},
        {0, 64, 0.75f, 2.0f * 0.75f / (1.0f - o) - 1.0f - 2.0f * o / (1.0f - o)},
        {0, 0, 0.3f, 2.0f * 0.3f - 1.0f},
        {0, 127, 0.3f, 1.0f - 2.0f * 0.3f},
        {1, 64, w - 0.01f, 1.0f},
        {1, 64, w + 0.01f, -1.0f},
        {1, 0, 0.04f, 1.0f},
        {1, 0, 0.06f, -1.0f},
        {1, 127, 0.94f, 1.0f},
        {1, 127, 0.96f, -1.0f},
        {2, 64, 0.0f, sine(0.0f)},
        {2, 64, 0.25f, 0.0f},
        {2, 64, 0.5f, sine(0.5f)},
        {2, 64, 0.4613f, 1.00003f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "wave " << c.wave << " width " << c.pulse_width << " at " << c.phase);
        ModuleBench lfo(make_sync_lfo(44100));
        lfo.sendInt(5, c.wave);
        lfo.sendInt(7, c.pulse_width);
        const std::vector<float> y = clocked_signal(lfo, 1300);
        // The added half rounds to the nearest sample: phase 0.4613 is 276.78 samples into the
        // cycle, so sample 877 is read.
        EXPECT_NEAR(y[600 + static_cast<size_t>(c.phase * 600.0f + 0.5f)], c.expected, 5e-3);
    }
    // Pins the reference curve itself: at phase 0 the cubic gives about -0.974, not -1.
    EXPECT_NEAR(sine(0.0f), -0.9743f, 1e-4);
}

TEST(SyncLfo, RestartsGiveOneResetPulse)
{
    ModuleBench lfo(make_sync_lfo(44100));
    lfo.fillIn(2, 1.0f);
    // The input stays high over three blocks, so a single pulse requires the last input level to
    // be remembered from block to block.
    std::vector<float> reset = lfo.render(300, 100, reset_out);
    EXPECT_EQ(reset[0], 1.0f);
    for (size_t j = 1; j < reset.size(); ++j)
        ASSERT_EQ(reset[j], 0.0f) << j;
    lfo.fillIn(2, 0.0f);
    lfo.sendInt(9, 1);
    lfo.run(100);
    EXPECT_EQ(lfo.out(reset_out)[0], 1.0f);
    EXPECT_EQ(lfo.out(reset_out)[1], 0.0f);
    // The message value is still 1, so this is no new restart. It takes a 0 first, and both
    // messages may arrive before the same block.
    lfo.sendInt(9, 1);
    lfo.run(100);
    EXPECT_EQ(lfo.out(reset_out)[0], 0.0f);
    lfo.sendInt(9, 0);
    lfo.sendInt(9, 1);
    lfo.run(100);
    EXPECT_EQ(lfo.out(reset_out)[0], 1.0f);
}

TEST(SyncLfo, APhaseThatReachesOneBeforeTheCycleEndsWritesNothing)
{
    ModuleBench lfo(make_sync_lfo(44100));
    lfo.sendInt(1, 1);
    lfo.sendInt(4, 20);
    // Ticks every 10 samples for two cycles, then every 40: the cycle's aim is made for the faster clock.
    std::vector<float> clock = pulses(1200, 10);
    const std::vector<float> slow = pulses(4000, 40);
    clock.insert(clock.end(), slow.begin(), slow.end());
    const std::vector<std::vector<float>> inputs = {clock};
    // The run reads the first 1200 samples of the train; after that the input is held at 0, so no
    // tick comes to begin another cycle.
    lfo.render(1200, 100, signal_out, &inputs);
    lfo.fillIn(1, 0.0f);
    // The 7s mark unwritten samples: sample 0 still gets a value, but by sample 999 the phase has
    // reached its end and the buffer is left as it was.
    std::fill(lfo.out(signal_out), lfo.out(signal_out) + 1000, 7.0f);
    lfo.run(1000);
    EXPECT_EQ(lfo.out(signal_out)[999], 7.0f);
    EXPECT_NE(lfo.out(signal_out)[0], 7.0f);
}

TEST(SyncLfo, MessagesAreHeldWithinTheTables)
{
    ModuleBench lfo(make_sync_lfo(44100));
    lfo.sendInt(4, 99);
    EXPECT_EQ(lfo.get(4).integer, 24);
    lfo.sendInt(4, -7);
    EXPECT_EQ(lfo.get(4).integer, 0);
    lfo.sendInt(7, 300);
    EXPECT_EQ(lfo.get(7).integer, 127);
    lfo.sendInt(2, 119);
    EXPECT_EQ(lfo.get(2).integer, 119);
    lfo.sendInt(2, 2000000000);
    EXPECT_EQ(lfo.get(2).integer, 999);
    // An unknown id is answered with result 1.
    EXPECT_EQ(lfo.get(8).result, 1);
    // The waves run with the limits just reached still in force: division 0, width 127 and tempo
    // 999.
    for (int wave = 0; wave < 4; ++wave)
    {
        lfo.sendInt(5, wave);
        EXPECT_TRUE(all_finite(lfo.render(3000, 512, signal_out)));
    }
}

TEST(SyncLfo, PatchTextInBothForms)
{
    ModuleBench lfo(make_sync_lfo(44100));
    EXPECT_EQ(lfo.save(), "  clock_source_param   0\n"
                          "  tempo_coarse_param   120\n"
                          "  tempo_fine_param     0\n"
                          "  steps_param          7\n"
                          "  wave_type_param      0\n"
                          "  wave_polarity_param  0\n"
                          "  pulse_width_param    64\n");
    ModuleBench positional(make_sync_lfo(44100));
    ReportedIds sink;
    // With a sink attached and the record marked as exported, loading reports the ids it sets.
    positional.record()->sink = &sink;
    positional.record()->exported = 1;
    positional.load("1 140 5 12 2 1 30");
    EXPECT_EQ(positional.get(1).integer, 1);
    // The patch text holds the tempo itself, while messages and answers carry one less: 140 reads
    // back as 139.
    EXPECT_EQ(positional.get(2).integer, 139);
    EXPECT_EQ(positional.get(7).integer, 30);
    EXPECT_EQ(sink.ids, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    // The sink is destroyed before the bench, so the record must let go of it first.
    positional.record()->sink = nullptr;
    positional.load("0 120 0 7 0 0 64");
    EXPECT_EQ(positional.save(), lfo.save());

    ModuleBench named(make_sync_lfo(44100));
    lfo.sendInt(4, 12);
    lfo.sendInt(5, 3);
    lfo.sendInt(3, 4);
    // The unknown name is skipped and leaves the three changed settings intact.
    named.load(lfo.save() + "  unknown_name 5\n");
    EXPECT_EQ(named.save(), lfo.save());
}
