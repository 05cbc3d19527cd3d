/*
 * Tests an LFO that runs freely at a tempo or follows clock ticks, with skewable waves, random
 * waves, and a gate that starts a delay and fade and can restart the cycle. Parameter 5 decides
 * the mode: 0 runs freely, other divisions count ticks on input 1. Tests of the synced waves use
 * ticks 100 samples apart, which makes a cycle of 60 ticks 6000 samples long and lets a phase be
 * looked up by sample number. Tests of the fade choose a wave that stays at 1, so that the gain
 * alone is seen. Messages come before the render they are meant to affect.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lfo_expectations.h"
#include "module_bench.h"
#include "modules/voice_modulation/zv_sync_lfo.h"

namespace
{
constexpr int clock_in = 1;
constexpr int gate_in = 2;

t_module* make_lfo(int rate)
{
    return create_zv_sync_lfo((std::to_string(rate) + " 512 lfo").c_str());
}

// The LFO clocked from input 1 with a one-sample pulse every `spacing` samples.
std::vector<float> clocked(ModuleBench& lfo, int frames, int spacing)
{
    const std::vector<std::vector<float>> inputs = {pulses(frames, spacing)};
    return lfo.render(frames, 256, 1, &inputs);
}
} // namespace

TEST(ZvSyncLfo, DefaultsWaitForAClockAndGiveTheSineAtPhaseZero)
{
    ModuleBench lfo(make_lfo(44100));
    ASSERT_NE(lfo.record(), nullptr);
    EXPECT_STREQ(lfo.record()->type_name, "zv_sync_lfo");
    EXPECT_EQ(lfo.record()->input_count, 4);
    EXPECT_EQ(lfo.record()->output_count, 1);
    // Division 14 with clock source 1 is the state of a new record: it waits for ticks, and input
    // 1 is silent here, so the phase stays at 0, where the sine is exactly 0.
    EXPECT_EQ(lfo.get(5).integer, 14);
    EXPECT_EQ(lfo.get(2).integer, 1);
    for (float y : lfo.render(2048, 512))
        ASSERT_EQ(y, 0.0f);
}

TEST(ZvSyncLfo, FreeRunningMakesOneCycleABeatOfItsTempo)
{
    for (int rate : {44100, 48000})
    {
        SCOPED_TRACE(rate);
        ModuleBench lfo(make_lfo(rate));
        // Division 0 selects free running, and the clock source answers 0 as a result.
        lfo.sendInt(5, 0);
        EXPECT_EQ(lfo.get(2).integer, 0);
        const std::vector<float> y = lfo.render(rate * 2, 512);
        // m = (1/60) * 120 / sr: half a second a cycle.
        const double m = 120.0 / 60.0 / rate;
        // At a cycle of half a second these samples are the phases 1/16, 1/8, 1/4 and just under
        // 1/2, all before the first wrap, so the wait for a tick does not enter yet.
        for (int j : {rate / 32, rate / 16, rate / 8, rate / 4 - 1})
        {
            const double phase = j * m - std::floor(j * m);
            EXPECT_NEAR(y[static_cast<size_t>(j)], expected_sine(static_cast<float>(phase)), 2e-3) << j;
        }
        // The sine holds at the cycle's end until the internal clock's next tick (every 2h = sr/480 samples)
        // wraps the phase, so a cycle lasts sr/2 samples and at most one tick more.
        std::vector<int> rising;
        for (size_t j = 1; j < y.size(); ++j)
            if (y[j - 1] < 0.0f && y[j] >= 0.0f)
                rising.push_back(static_cast<int>(j));
        // The start at phase 0 is no rise, since no negative sample precedes it, and the fourth
        // cycle ends beyond the two seconds rendered.
        ASSERT_EQ(rising.size(), 3u);
        const int tick = rate / 480 + 1;
        EXPECT_NEAR(rising[0], rate / 2, 4);
        // The window spans no wait up to a whole tick, with 4 samples to spare: at 48 kHz a
        // distance from 23996 to 24104 passes.
        EXPECT_NEAR(rising[1] - rising[0], rate / 2 + tick / 2, tick / 2 + 4);
        EXPECT_NEAR(rising[2] - rising[1], rate / 2 + tick / 2, tick / 2 + 4);
    }
}

// At the clock ticks the increment is re-aimed so that the phase meets 1 after the remaining ticks: with
// ticks 100 samples apart a cycle of V ticks lasts 100 V samples, and the second cycle starts at 100 V.
TEST(ZvSyncLfo, SyncedCycleSpansTheTicksOfItsDivision)
{
    struct Case
    {
        int division;
        int ticks;
    };
    // The first number is the table index sent as parameter 5, the second the ticks it stands for,
    // so index 1 makes a cycle of 576000 samples.
    for (const Case& c : {Case{20, 60}, Case{23, 30}, Case{14, 240}, Case{1, 5760}})
    {
        SCOPED_TRACE(c.division);
        ModuleBench lfo(make_lfo(48000));
        lfo.sendInt(5, c.division);
        const int cycle = 100 * c.ticks;
        // Two cycles are rendered because the values are read from the second, whose start at 100
        // V is known. The extra 200 samples keep the last lookup inside the result.
        const std::vector<float> y = clocked(lfo, 2 * cycle + 200, 100);
        for (float d : {0.0f, 0.125f, 0.25f, 0.5f, 0.75f})
        {
            const int j = cycle + static_cast<int>(d * static_cast<float>(cycle));
            // The phase sums 32-bit increments: the longest cycle strays furthest.
            EXPECT_NEAR(y[static_cast<size_t>(j)], expected_sine(d), c.ticks > 1000 ? 1e-2 : 2e-3) << d;
        }
        // The second cycle ends here and the phase is back at the start, where the sine is 0.
        EXPECT_NEAR(y[static_cast<size_t>(2 * cycle)], 0.0f, 1e-3);
    }
}

TEST(ZvSyncLfo, TriangleAndPulseFollowTheSkewOfThePulseWidth)
{
    struct Case
    {
        int pulse_width;
        float phase;
    };
    // The phase 0.503 lies just before the corner of width 64, near 0.504, where a wrong choice of
    // leg or level would show.
    const Case cases[] = {{64, 0.0f}, {64, 0.25f},  {64, 0.5f}, {64, 0.503f}, {64, 0.75f},
                          {0, 0.25f}, {127, 0.25f}, {20, 0.9f}, {100, 0.1f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.pulse_width << " at " << c.phase);
        // o is the raw width and s the width squeezed into 0.05 to 0.95. The triangle takes its
        // slopes from s but changes legs at o, and the pulse switches at o. For width 0 and phase
        // 0.25 the rising leg applies: 0.5 / 0.95 - 1 - 0.1 / 0.95 = -0.579.
        const float o = static_cast<float>(c.pulse_width) / 127.0f;
        const float s = 0.05f + 0.9f * o;
        const float triangle = o > c.phase ? 1.0f - 2.0f * c.phase / s
                                           : 2.0f * c.phase / (1.0f - s) - 1.0f - 2.0f * s / (1.0f - s);
        const float pulse = o >= c.phase ? 1.0f : -1.0f;
        // Skips the first cycle: phase 0.25 is read at sample 6000 + 1500 = 7500.
        const int j = 6000 + static_cast<int>(c.phase * 6000.0f);
        for (int wave : {1, 2})
        {
            ModuleBench lfo(make_lfo(44100));
            lfo.sendInt(5, 20);
            lfo.sendInt(6, wave);
            lfo.sendInt(8, c.pulse_width);
            const std::vector<float> y = clocked(lfo, 13000, 100);
            EXPECT_NEAR(y[static_cast<size_t>(j)], wave == 1 ? triangle : pulse, 2e-3) << "wave " << wave;
        }
    }
}

TEST(ZvSyncLfo, AWaveNumberNoTypeHasPlaysTheTriangle)
{
    // Builds a new LFO for each wave, so no phase carries over and the runs can be compared sample
    // for sample.
    const auto clocked_wave = [](int wave)
    {
        ModuleBench lfo(make_lfo(44100));
        lfo.sendInt(5, 20);
        lfo.sendInt(6, wave);
        return clocked(lfo, 13000, 100);
    };
    const std::vector<float> triangle = clocked_wave(1);
    for (int wave : {-1, 5, 99})
    {
        SCOPED_TRACE(wave);
        EXPECT_EQ(clocked_wave(wave), triangle);
    }
}

TEST(ZvSyncLfo, PulseWidthAndDivisionFromMessagesStayWithinTheirRanges)
{
    ModuleBench lfo(make_lfo(44100));
    // The triangle divides by the skew and by one minus the skew, so the two end widths are where
    // a division by zero would surface as a non-finite sample.
    lfo.sendInt(6, 1);
    lfo.sendInt(8, 500);
    EXPECT_EQ(lfo.get(8).integer, 127);
    lfo.sendInt(5, 99);
    EXPECT_EQ(lfo.get(5).integer, 24);
    EXPECT_TRUE(all_finite(clocked(lfo, 4000, 50)));
    lfo.sendInt(8, -40);
    EXPECT_EQ(lfo.get(8).integer, 0);
    // A division below the table lands on 0, which also switches the LFO to free running, so the
    // render after it needs no ticks.
    lfo.sendInt(5, -3);
    EXPECT_EQ(lfo.get(5).integer, 0);
    EXPECT_EQ(lfo.get(2).integer, 0);
    EXPECT_TRUE(all_finite(lfo.render(4000, 512)));
}

TEST(ZvSyncLfo, AbsurdTempoAndRateModulationAreHeld)
{
    ModuleBench lfo(make_lfo(44100));
    lfo.sendInt(5, 0);
    lfo.sendInt(3, 2000000000);
    EXPECT_EQ(lfo.get(3).integer, 999);
    lfo.sendInt(4, 77);
    EXPECT_EQ(lfo.get(4).integer, 9);
    lfo.sendInt(18, 127);
    // Input 4 carries the rate modulation and parameter 18 its depth; both are set far up to drive
    // the increment to its largest.
    lfo.fillIn(4, 100.0f);
    const std::vector<float> y = lfo.render(44100, 512);
    EXPECT_TRUE(all_finite(y));
    // The bound shows that the phase stays in its cycle: past it the sine polynomial grows
    // quickly, to about -256 at phase 2.
    for (float x : y)
        ASSERT_LE(std::fabs(x), 1.001f);
}

// The delay counts from the onset sample, then the gain rises by 1/F a sample; the pulse at width 127
// without a clock stays at +1, so the output is the envelope itself.
TEST(ZvSyncLfo, GateOnsetWaitsTheDelayThenFadesIn)
{
    for (int rate : {44100, 48000})
    {
        SCOPED_TRACE(rate);
        ModuleBench lfo(make_lfo(rate));
        lfo.sendInt(6, 2);
        lfo.sendInt(8, 127);
        lfo.sendDirect(14, 0.5f);
        lfo.sendDirect(15, 1.0f);
        // The times are given in seconds: at 48 kHz the delay is 24000 samples and the fade 48000,
        // so the gain is 0.25 at sample 24000 + 12000.
        const int delay = rate / 2;
        const int fade = rate;
        std::vector<float> gate(static_cast<size_t>(delay + fade + 1000), 1.0f);
        // A falling gate changes nothing.
        std::fill(gate.begin() + delay + fade / 2, gate.end(), 0.0f);
        // An empty entry leaves input 1 at its zeros, so no clock tick arrives.
        const std::vector<std::vector<float>> inputs = {{}, gate};
        const std::vector<float> y = lfo.render(static_cast<int>(gate.size()), 512, 1, &inputs);
        // The last silent sample is the one at `delay` itself; the first step of 1/F appears one
        // sample later.
        for (int j = 0; j <= delay; ++j)
            ASSERT_EQ(y[static_cast<size_t>(j)], 0.0f) << j;
        // The third point lies 150 samples after the gate has fallen, and the fade must have gone
        // on rising there.
        for (int k : {1, fade / 4, fade / 2 + 150, fade - 1, fade})
            // The gain sums 32-bit steps of 1/F.
            EXPECT_NEAR(y[static_cast<size_t>(delay + k)], static_cast<float>(k) / static_cast<float>(fade),
                        1e-3)
                << k;
        EXPECT_NEAR(y[static_cast<size_t>(delay + fade + 500)], 1.0f, 1e-4);
    }
}

TEST(ZvSyncLfo, ANewOnsetDuringTheFadeStartsTheDelayAgain)
{
    ModuleBench lfo(make_lfo(44100));
    lfo.sendInt(6, 2);
    lfo.sendInt(8, 127);
    lfo.sendDirect(14, 0.1f);
    lfo.sendDirect(15, 0.1f);
    std::vector<float> gate(20000, 1.0f);
    // A gap of ten low samples makes a new onset at sample 6010. By then the first delay of 4410
    // samples is over and the gain has climbed to about 0.36.
    std::fill(gate.begin() + 6000, gate.begin() + 6010, 0.0f);
    const std::vector<std::vector<float>> inputs = {{}, gate};
    const std::vector<float> y = lfo.render(20000, 512, 1, &inputs);
    EXPECT_GT(y[5999], 0.0f);
    for (int j = 6010; j <= 6010 + 4410; ++j)
        ASSERT_EQ(y[static_cast<size_t>(j)], 0.0f) << j;
    // Half of the 4410-sample fade after the second delay gives 0.5, so the gain restarted from 0
    // and not from where it was.
    EXPECT_NEAR(y[6010 + 4410 + 2205], 0.5f, 1e-3);
}

TEST(ZvSyncLfo, SwitchedOffItZeroesEachBlockSizeOnce)
{
    ModuleBench lfo(make_lfo(44100));
    // Parameter 65535 is the on/off switch.
    lfo.sendInt(65535, 0);
    const int blocks[] = {256, 512, 512, 256};
    // The last 256 samples are left alone although a block of another size came in between, so the
    // record remembers which sizes it has cleared. A caller reading the output later relies on
    // those zeros still being in the buffer.
    const int zeroed[] = {256, 512, 0, 0};
    for (int k = 0; k < 4; ++k)
    {
        std::fill(lfo.out(1), lfo.out(1) + 1024, 7.0f);
        lfo.run(blocks[k]);
        for (int j = 0; j < blocks[k]; ++j)
            ASSERT_EQ(lfo.out(1)[j], j < zeroed[k] ? 0.0f : 7.0f) << k << " " << j;
    }
}

TEST(ZvSyncLfo, TempoMessagesAndTheirAnswers)
{
    ModuleBench lfo(make_lfo(44100));
    lfo.sendInt(3, 119);
    // Messages and answers carry the tempo less one, the patch text the tempo itself: 119 is saved
    // as 120.
    EXPECT_EQ(lfo.get(3).integer, 119);
    EXPECT_EQ(line_of(lfo.save(), "tempo_coarse_param"), "  tempo_coarse_param   120");
    // Parameter 11 takes the whole tempo at once and splits it: 98 is answered as 97, and the
    // tenths are cut, not rounded, so 0.76 gives 7.
    lfo.sendDirect(11, 98.76f);
    EXPECT_EQ(lfo.get(3).integer, 97);
    EXPECT_EQ(lfo.get(4).integer, 7);
    EXPECT_EQ(line_of(lfo.save(), "tempo_fine_param"), "  tempo_fine_param     7");
    // The free rate follows: one cycle per beat of 98.7.
    lfo.sendInt(5, 0);
    const std::vector<float> y = lfo.render(30000, 512);
    const double m = 98.7 / 60.0 / 44100.0;
    // Sample 7000 is at phase 0.261 of the first cycle, so the comparison tests the rate with no
    // wrap involved.
    EXPECT_NEAR(y[7000], expected_sine(static_cast<float>(7000 * m - std::floor(7000 * m))), 2e-3);
    const ModuleBench::Answer unknown = lfo.get(99);
    EXPECT_EQ(unknown.result, 1);
    EXPECT_EQ(unknown.integer, 0);
}

TEST(ZvSyncLfo, OnceSwitchesTheGateRestartOnAndSwitchingItOffTakesOnceWithIt)
{
    ModuleBench lfo(make_lfo(44100));
    ReportedIds sink;
    lfo.record()->sink = &sink;
    lfo.sendInt(17, 1);
    EXPECT_EQ(lfo.get(16).integer, 1);
    EXPECT_EQ(lfo.get(17).integer, 1);
    // The sink hears of the setting that changed as a consequence, 16, and not of 17, which the
    // sender already knows.
    EXPECT_EQ(sink.ids, std::vector<int>{16});
    lfo.sendInt(16, 0);
    EXPECT_EQ(lfo.get(17).integer, 0);
    EXPECT_EQ(sink.ids, (std::vector<int>{16, 17}));
    // The sink is destroyed before the bench, so it is detached while it still exists.
    lfo.record()->sink = nullptr;
}

TEST(ZvSyncLfo, GateRestartBeginsTheCycleAtTheOnsetSample)
{
    ModuleBench lfo(make_lfo(44100));
    lfo.sendInt(5, 0);
    lfo.sendInt(16, 1);
    std::vector<float> gate(3000, 0.0f);
    std::fill(gate.begin() + 100, gate.end(), 1.0f);
    const std::vector<std::vector<float>> inputs = {{}, gate};
    const std::vector<float> y = lfo.render(3000, 512, 1, &inputs);
    const double m = 120.0 / 60.0 / 44100.0;
    // The cycle was already under way at sample 99, so the exact 0 at sample 100 comes from the
    // restart. From there the phase counts from the onset: 2000 samples later it is 0.091.
    EXPECT_GT(y[99], 0.0f);
    EXPECT_EQ(y[100], 0.0f);
    EXPECT_NEAR(y[100 + 2000], expected_sine(static_cast<float>(2000 * m)), 1e-3);
}

TEST(ZvSyncLfo, PatchTextPadsTheSettingsAndRoundTrips)
{
    ModuleBench lfo(make_lfo(44100));
    const std::string defaults = lfo.save();
    // rfind from position 0 matches at the very start or not at all, so this fixes the order, the
    // padding and the defaults of the first eight lines.
    EXPECT_EQ(defaults.rfind("  clock_source_param   1\n"
                             "  tempo_coarse_param   120\n"
                             "  tempo_fine_param     0\n"
                             "  steps_param          14\n"
                             "  wave_type_param      0\n"
                             "  wave_polarity_param  0\n"
                             "  pulse_width_param    64\n"
                             "  phase   0\n",
                             0),
              0u)
        << defaults;
    EXPECT_NE(defaults.find("\n  env_delay   "), std::string::npos);
    EXPECT_NE(defaults.find("\n  do_reset_on_gate     0\n  on_off   1\n  once   0\n  rate_mod   "),
              std::string::npos);
    // The alternative tempo is not part of the text, so a patch does not carry it.
    EXPECT_EQ(defaults.find("alt_tempo"), std::string::npos);

    lfo.sendInt(3, 89);
    lfo.sendInt(4, 5);
    lfo.sendInt(5, 9);
    lfo.sendInt(6, 3);
    lfo.sendInt(7, 1);
    lfo.sendInt(8, 30);
    lfo.sendDirect(14, 0.25f);
    lfo.sendDirect(15, 2.0f);
    lfo.sendInt(16, 1);
    lfo.sendInt(17, 1);
    lfo.sendInt(20, 64);
    const std::string saved = lfo.save();
    ModuleBench copy(make_lfo(44100));
    ReportedIds sink;
    copy.record()->sink = &sink;
    // Set before loading, because the ids are reported to the sink while the text is read.
    copy.record()->exported = 1;
    copy.load(saved);
    EXPECT_EQ(copy.save(), saved);
    EXPECT_EQ(copy.get(3).integer, 89);
    // The order is that of the patch lines rather than of the numbers. It includes ids the test
    // never changed, such as 11, 12 and 19, since a loaded value is reported whether or not it
    // differs from the default.
    EXPECT_EQ(sink.ids,
              (std::vector<int>{65535, 2, 11, 3, 4, 5, 6, 7, 8, 12, 14, 15, 16, 17, 18, 19, 20, 21}));
    copy.record()->sink = nullptr;
}

// Ticks 100 samples apart with V = 60: cycles end at samples 6000, 12000, ...
TEST(ZvSyncLfo, RandomWavesDrawAtEachCycleEnd)
{
    ModuleBench held(make_lfo(44100));
    held.sendInt(5, 20);
    held.sendInt(6, 3);
    const std::vector<float> y = clocked(held, 18100, 100);
    // Between two cycle ends the value is exactly constant, and the new draw takes effect on the
    // very sample of the tick at 12000.
    EXPECT_EQ(y[6100], y[11999]);
    EXPECT_NE(y[11999], y[12000]);
    for (float x : y)
        ASSERT_LE(std::fabs(x), 1.0f);

    // The glide runs to each new value over i * V samples: a straight line from cycle end to cycle end.
    ModuleBench glide(make_lfo(44100));
    glide.sendInt(5, 20);
    glide.sendInt(6, 4);
    // The 18100 samples reach the cycle end at 18000, which the glide needs as its far point.
    const std::vector<float> g = clocked(glide, 18100, 100);
    EXPECT_NEAR(g[12000 + 3000], (g[12000] + g[18000]) / 2.0f, 1e-4);
    // A quarter of the way, 1500 of 6000 samples, the line has covered a quarter of the distance
    // to the next value.
    EXPECT_NEAR(g[12000 + 1500], 0.75f * g[12000] + 0.25f * g[18000], 1e-4);
}

TEST(ZvSyncLfo, OnceHoldsTheCycleEndUntilTheNextGate)
{
    ModuleBench lfo(make_lfo(44100));
    lfo.sendInt(5, 20);
    lfo.sendInt(6, 1);
    // Once also turns on the gate restart, so no message for parameter 16 is needed.
    lfo.sendInt(17, 1);
    std::vector<float> gate(20000, 1.0f);
    std::fill(gate.begin() + 15000, gate.begin() + 15100, 0.0f);
    const std::vector<std::vector<float>> inputs = {pulses(20000, 100), gate};
    const std::vector<float> y = lfo.render(20000, 500, 1, &inputs);
    // The triangle ends its cycle back at 1 and holds there; the gate at 15100 starts a new cycle.
    for (int j = 12100; j < 15100; ++j)
        ASSERT_NEAR(y[static_cast<size_t>(j)], y[12100], 1e-6) << j;
    // Sample 18100 is half a cycle after the onset. There the triangle is near its low point,
    // about -0.99, while a wave still held would be near 1.
    EXPECT_LT(y[15100 + 3000], 0.0f);
}
