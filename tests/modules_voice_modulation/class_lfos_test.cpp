/*
 * Checks two LFO modules by rendering them on a ModuleBench and comparing output samples with
 * phases worked out from the sample rate. Parameters go in as messages, gates and clock pulses as
 * input signals. A bench keeps its state between renders, so tests send the settings, render,
 * change one thing and render on. The phase is read either from a ramp equal to 2t - 1 or from the
 * samples where a sine rises through 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lfo_expectations.h"
#include "modular/graph/sync_input_port.h"
#include "modular/records/class_module_bridge.h"
#include "module_bench.h"
#include "modules/voice_modulation/direct_sync_lfo.h"
#include "modules/voice_modulation/vn_stereo_lfo.h"

namespace
{
template <class C> t_module* make(int rate)
{
    return create_class_module<C>((std::to_string(rate) + " 512 lfo").c_str());
}

enum
{
    on = 1,
    gain = 2,
    waveshape = 3,
    pulse_width = 4,
    lfo_sync = 5,
    lfo_rate = 6,
    reset_on_gate = 7,
    dephase = 8,
    tw1 = 9,
};

// Waveshape 1 (triangle) at PulseWidth 1 is the ramp 2t - 1, which shows the phase itself.
void make_ramp(ModuleBench& lfo)
{
    lfo.sendDirect(waveshape, 1.0f);
    lfo.sendDirect(pulse_width, 1.0f);
}

// Undoes 2t - 1: -1 gives phase 0, 0 gives 0.5 and 1 gives 1. Call make_ramp first, since a sine
// meets most levels twice a cycle.
float phase_of(float ramp)
{
    return (ramp + 1.0f) / 2.0f;
}
} // namespace

TEST(DirectSyncLfo, FreeRunningAtItsRateInBeatsPerMinute)
{
    for (int rate : {44100, 48000})
    {
        SCOPED_TRACE(rate);
        ModuleBench lfo(make<DirectSyncLFO>(rate));
        const std::vector<float> y = lfo.render(rate, 512);
        // 120 beats a minute: increment 2/sr, a cycle every sr/2 samples, from phase 0 at the first sample.
        EXPECT_EQ(y[0], 0.0f);
        const double increment = 2.0 / rate;
        for (int j : {rate / 16, rate / 8, 3 * rate / 8})
            EXPECT_NEAR(y[static_cast<size_t>(j)], expected_sine(static_cast<float>(j * increment)), 2e-3)
                << j;
        // The start at 0 does not count, because a crossing needs a sample below 0 before it. The
        // first hit is the end of the first cycle, near 22050 at a rate of 44100.
        int rising = -1;
        for (size_t j = 1; j < y.size() && rising < 0; ++j)
            if (y[j - 1] < 0.0f && y[j] >= 0.0f)
                rising = static_cast<int>(j);
        EXPECT_NEAR(rising, rate / 2, 3);
    }
}

TEST(DirectSyncLfo, AHugeRateIsHeldAtTwoSamplesACycle)
{
    ModuleBench lfo(make<DirectSyncLFO>(44100));
    make_ramp(lfo);
    // Unlimited, the increment would be 1e9 / (60 * 44100), about 378 cycles a sample. The phases
    // expected below show it held at 0.5.
    lfo.sendDirect(lfo_rate, 1e9f);
    const std::vector<float> y = lfo.render(64, 64);
    EXPECT_TRUE(all_finite(y));
    // Phases 0, 0.5, 1 (kept: the wrap subtracts 1 only above 1), 0.5, 1, ...
    EXPECT_FLOAT_EQ(phase_of(y[0]), 0.0f);
    EXPECT_FLOAT_EQ(phase_of(y[1]), 0.5f);
    EXPECT_FLOAT_EQ(phase_of(y[2]), 1.0f);
    EXPECT_FLOAT_EQ(phase_of(y[3]), 0.5f);
}

TEST(DirectSyncLfo, TrianglePeakingAtTheCycleEndStaysFinite)
{
    ModuleBench lfo(make<DirectSyncLFO>(44100));
    lfo.sendDirect(waveshape, 1.0f);
    // At PulseWidth 1 the falling part of the triangle has length 1 - 1 = 0, so dividing by it
    // would give infinity or not a number. The third sample lands on that edge.
    lfo.sendDirect(pulse_width, 1.0f);
    lfo.sendDirect(lfo_rate, 1e9f);
    const std::vector<float> y = lfo.render(16, 16);
    EXPECT_EQ(y[2], 1.0f);
    for (int shape = 0; shape <= 5; ++shape)
    {
        lfo.sendDirect(waveshape, static_cast<float>(shape));
        EXPECT_TRUE(all_finite(lfo.render(64, 64)));
    }
}

// Division 20 (factor 1) with pulses every 800 samples: after the second pulse the increment is
// 1/(240 * 800 * 0.25) = 1/48000.
TEST(DirectSyncLfo, SyncedIncrementFollowsThePulseSpacing)
{
    ModuleBench lfo(make<DirectSyncLFO>(48000));
    make_ramp(lfo);
    lfo.sendDirect(lfo_sync, 20.0f);
    const std::vector<std::vector<float>> inputs = {pulses(4000, 800)};
    const std::vector<float> y = lfo.render(4000, 500, 1, &inputs);
    // Comparing neighbours leaves out whatever phase was reached before the second pulse. The step
    // is about 2.08e-5, so 1e-7 allows an error of half a percent.
    for (int j : {900, 2500, 3900})
        EXPECT_NEAR(phase_of(y[static_cast<size_t>(j + 1)]) - phase_of(y[static_cast<size_t>(j)]),
                    1.0 / 48000.0, 1e-7)
            << j;
}

TEST(DirectSyncLfo, DephaseMovesThePhaseByItsChange)
{
    ModuleBench lfo(make<DirectSyncLFO>(44100));
    make_ramp(lfo);
    lfo.sendDirect(dephase, 0.25f);
    const std::vector<float> before = lfo.render(100, 100);
    // The phase just before the change. Going from 0.25 to 0.75 adds only the difference, 0.5, and
    // the next sample also takes its usual step of 2/44100; fmod folds a sum above 1 back.
    const float t = phase_of(before.back());
    lfo.sendDirect(dephase, 0.75f);
    const std::vector<float> after = lfo.render(1, 1);
    const float expected = std::fmod(t + 0.5f + 2.0f / 44100.0f, 1.0f);
    EXPECT_NEAR(phase_of(after[0]), expected, 1e-5);
    // A restart now starts at 0.75.
    class_module_object<DirectSyncLFO>(lfo.record())->restart();
    EXPECT_NEAR(phase_of(lfo.render(1, 1)[0]), 0.75f, 1e-6);
}

TEST(DirectSyncLfo, Tw1CompatibilityCountsWhenThePulseIsChosen)
{
    // TW1Compatibility is 1 by the time of rendering in both runs; only its order against
    // Waveshape 2 differs. The opposite levels show that the choice is made when the waveshape
    // arrives.
    for (bool before : {true, false})
    {
        SCOPED_TRACE(before);
        ModuleBench lfo(make<DirectSyncLFO>(44100));
        if (before)
            lfo.sendDirect(tw1, 1.0f);
        lfo.sendDirect(waveshape, 2.0f);
        lfo.sendDirect(tw1, 1.0f);
        const std::vector<float> y = lfo.render(100, 100);
        // Near phase 0, below the pulse width 0.5.
        EXPECT_EQ(y[10], before ? 1.0f : -1.0f);
        // Waveshape 6 is expected to leave the running pulse alone: in the second run
        // TW1Compatibility is already 1 when 6 arrives, yet the level stays at -1.
        lfo.sendDirect(waveshape, 6.0f);
        EXPECT_EQ(lfo.render(1, 1)[0], before ? 1.0f : -1.0f);
    }
}

TEST(DirectSyncLfo, SwitchedOffItRampsDownAndKeepsTime)
{
    ModuleBench switched(make<DirectSyncLFO>(44100));
    ModuleBench steady(make<DirectSyncLFO>(44100));
    switched.render(1000, 500);
    steady.render(1000, 500);
    switched.sendDirect(on, 0.0f);
    const std::vector<float> fading = switched.render(4000, 500);
    const int ramp = static_cast<int>(0.05f * 44100.0f);
    EXPECT_NE(fading[static_cast<size_t>(ramp / 2)], 0.0f);
    for (int j = ramp; j < 4000; ++j)
        ASSERT_EQ(fading[static_cast<size_t>(j)], 0.0f) << j;
    // The steady module must render the same 4000 samples, or the phases could not be compared.
    // The 500 samples beyond the ramp let the switched one return to full level first.
    steady.render(4000, 500);
    switched.sendDirect(on, 1.0f);
    const std::vector<float> back = switched.render(ramp + 500, 500);
    const std::vector<float> reference = steady.render(ramp + 500, 500);
    EXPECT_NEAR(back.back(), reference.back(), 1e-6);
}

TEST(DirectSyncLfo, GateRestartsTheCycleAtItsSample)
{
    ModuleBench lfo(make<DirectSyncLFO>(44100));
    make_ramp(lfo);
    lfo.sendDirect(reset_on_gate, 1.0f);
    lfo.render(300, 300);
    // The 300 samples before have moved the phase to about 0.0136. The gate rises inside the
    // block, so sample 136 must still show the old cycle and 137 already phase 0.
    std::fill(lfo.in(3) + 137, lfo.in(3) + 300, 1.0f);
    lfo.run(300);
    EXPECT_GT(phase_of(lfo.out(1)[136]), 0.0f);
    EXPECT_FLOAT_EQ(phase_of(lfo.out(1)[137]), 0.0f);
}

TEST(DirectSyncLfo, PatchTextListsItsParametersInOrderAndRoundTrips)
{
    ModuleBench lfo(make<DirectSyncLFO>(44100));
    lfo.sendDirect(waveshape, 4.0f);
    lfo.sendDirect(lfo_sync, 12.0f);
    lfo.sendDirect(dephase, 0.3f);
    lfo.sendDirect(gain, 0.5f);
    const std::string saved = lfo.save();
    const char* names[] = {"On",      "Gain",        "Waveshape", "PulseWidth",      "LfoSync",
                           "LfoRate", "ResetOnGate", "Dephase",   "TW1Compatibility"};
    size_t at = 0;
    for (const char* name : names)
    {
        // The search resumes just past the start of the last hit, so a name out of order is not
        // found.
        const size_t found = saved.find(std::string("  ") + name + " ", at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found + 1;
    }
    ModuleBench copy(make<DirectSyncLFO>(44100));
    copy.load(saved);
    EXPECT_EQ(copy.save(), saved);
}

namespace
{
enum
{
    waveform = 1,
    frequency = 2,
    sync_switch = 3,
    sync_rate = 4,
    stereo_mode = 6,
    relative_spin = 7,
    phase = 9,
    on_off = 65535,
};

// Lists the samples where y rises from below 0 to 0 or more. A sine starting at 0 adds no entry
// for its start: 1.995 cycles give one entry.
std::vector<int> wraps(const std::vector<float>& y)
{
    std::vector<int> at;
    for (size_t j = 1; j < y.size(); ++j)
        if (y[j - 1] < 0.0f && y[j] >= 0.0f)
            at.push_back(static_cast<int>(j));
    return at;
}
} // namespace

TEST(VnStereoLfo, PhaseModeGivesTwoEqualSinesAtTheRate)
{
    ModuleBench lfo(make<VnStereoLfoModule>(44100));
    lfo.sendDirect(frequency, 1.0f);
    lfo.sendDirect(frequency, 2.0f);
    const std::vector<float> left = lfo.render(44000, 500, 1);
    ModuleBench again(make<VnStereoLfoModule>(44100));
    again.sendDirect(frequency, 1.0f);
    again.sendDirect(frequency, 2.0f);
    again.run(512);
    for (int j = 0; j < 512; ++j)
        ASSERT_EQ(again.out(1)[j], again.out(2)[j]);
    // 2 Hz: a cycle every 22050 samples; the phase sums 2/44100 a sample.
    EXPECT_NEAR(left[5512], expected_sine(static_cast<float>(5512 * 2.0 / 44100.0)), 2e-3);
    const std::vector<int> rising = wraps(left);
    ASSERT_EQ(rising.size(), 1u);
    EXPECT_NEAR(rising[0], 22050, 2);
}

// A fresh module runs at its default rate of 2 Hz, and a rate sent any way runs at once: in "Phase" mode
// with relative phase 0 both outputs are the same sine, rising through 0 every sr/f samples.
TEST(VnStereoLfo, RunsAtItsRateFromTheStartHoweverTheRateArrives)
{
    // Positions 0 to 127 run exponentially from 0.01 Hz to 10 Hz, which puts 97 at about 1.956 Hz.
    const double position_97 = 0.01 * std::pow(1000.0, 97.0 / 127.0);
    const struct
    {
        const char* how;
        int kind;
        float sent;
        double hertz;
    } cases[] = {
        {"left at its default", 0, 0.0f, 2.0},
        {"2 Hz sent directly", message_direct_value, 2.0f, 2.0},
        {"position 97", message_int, 97.0f, position_97},
        {"position 97.0", message_float, 97.0f, position_97},
        {"3 Hz sent directly", message_direct_value, 3.0f, 3.0},
    };
    // Stops 200 samples short of two seconds, so rounding cannot bring in the crossing due at
    // 88200 for 2 Hz and 3 Hz.
    const int frames = 88000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.how);
        ModuleBench lfo(make<VnStereoLfoModule>(44100));
        if (c.kind != 0)
            lfo.send(c.kind, frequency, c.sent, static_cast<int>(c.sent));
        std::vector<float> left;
        std::vector<float> right;
        for (int at = 0; at < frames; at += 500)
        {
            lfo.run(500);
            left.insert(left.end(), lfo.out(1), lfo.out(1) + 500);
            right.insert(right.end(), lfo.out(2), lfo.out(2) + 500);
        }
        EXPECT_EQ(left, right);
        const double cycles = frames * c.hertz / 44100.0;
        // At 2 Hz there are 3.99 cycles: the ceiling 4, less the uncounted start, gives 3
        // crossings. At 3 Hz, 5.99 cycles give 5.
        EXPECT_EQ(wraps(left).size(), static_cast<size_t>(std::ceil(cycles) - 1));
        EXPECT_NEAR(left[5512], expected_sine(static_cast<float>(5512 * c.hertz / 44100.0)), 2e-3);
    }
}

TEST(VnStereoLfo, SpinRunsTheRightFasterByItsRelativeAmount)
{
    ModuleBench lfo(make<VnStereoLfoModule>(48000));
    lfo.sendInt(stereo_mode, 0);
    lfo.sendDirect(relative_spin, 0.5f);
    lfo.sendDirect(frequency, 1.0f);
    std::vector<float> left;
    std::vector<float> right;
    // 194 blocks make 97000 samples. Both channels have a crossing due near 96000, so the two
    // extra blocks are needed to take it in.
    for (int block = 0; block < 2 * 48000 / 500 + 2; ++block)
    {
        lfo.run(500);
        left.insert(left.end(), lfo.out(1), lfo.out(1) + 500);
        right.insert(right.end(), lfo.out(2), lfo.out(2) + 500);
    }
    // 1 Hz and 1.5 Hz over two seconds.
    EXPECT_EQ(wraps(left).size(), 2u);
    EXPECT_EQ(wraps(right).size(), 3u);
    EXPECT_NEAR(wraps(right)[0], 32000, 10);
}

TEST(VnStereoLfo, SampleAndHoldAtTwoHertzDrawsFourTimesASecond)
{
    ModuleBench lfo(make<VnStereoLfoModule>(44100));
    lfo.sendInt(waveform, 5);
    lfo.sendDirect(frequency, 1.0f);
    lfo.sendDirect(frequency, 2.0f);
    const std::vector<float> y = lfo.render(44000, 440);
    int changes = 0;
    for (size_t j = 1; j < y.size(); ++j)
        changes += y[j] != y[j - 1];
    // A draw every 11025 samples changes the level near 11025, 22050 and 33075; the next change
    // falls past the end. Sample 11025 itself is not checked, which leaves room for rounding.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(y[11024], y[0]);
    EXPECT_NE(y[11026], y[0]);
}

TEST(VnStereoLfo, HostSyncTakesTheBarFractionAtTheHostTempo)
{
    ModuleBench lfo(make<VnStereoLfoModule>(44100));
    CSyncInputPort port;
    port.current.tempo = 120.0f;
    port.current.playing = true;
    EXPECT_EQ(lfo.record()->get_capability(lfo.record(), host_sync), 1);
    lfo.record()->set_capability(lfo.record(), host_sync, &port);
    lfo.sendInt(sync_rate, 12);
    lfo.sendInt(sync_switch, 1);
    // "1/4" of a bar at 120 beats a minute: 120/(44100 * 240 * 0.25) = 1/22050 a sample, a cycle a beat.
    const std::vector<int> rising = wraps(lfo.render(44100 + 10, 441));
    ASSERT_EQ(rising.size(), 2u);
    EXPECT_NEAR(rising[0], 22050, 10);
    EXPECT_NEAR(rising[1], 44100, 10);
    // The tempo changes in the port, which is not handed over again. The plain increment would be
    // about 378,000 cycles a sample, far more than a wrap that takes off 1 could hold.
    port.current.tempo = 1e12f;
    EXPECT_TRUE(all_finite(lfo.render(1000, 500)));
}

TEST(VnStereoLfo, SwitchedOffBothAreSilentAndThePhasesStandStill)
{
    ModuleBench lfo(make<VnStereoLfoModule>(44100));
    ModuleBench reference(make<VnStereoLfoModule>(44100));
    for (ModuleBench* bench : {&lfo, &reference})
    {
        bench->sendDirect(frequency, 1.0f);
        bench->render(1000, 500);
    }
    lfo.sendInt(on_off, 0);
    for (float y : lfo.render(5000, 500, 2))
        ASSERT_EQ(y, 0.0f);
    // The reference did not render the 5000 silent samples, so equal ends mean the phase waited.
    // DirectSyncLFO differs: its time runs on while it is off.
    lfo.sendInt(on_off, 1);
    EXPECT_EQ(lfo.render(500, 500).back(), reference.render(500, 500).back());
}

TEST(VnStereoLfo, PhaseMovesBothChannelsAQuarterCycle)
{
    ModuleBench lfo(make<VnStereoLfoModule>(44100));
    lfo.sendDirect(frequency, 1.0f);
    lfo.sendDirect(phase, 0.25f);
    lfo.run(1);
    EXPECT_NEAR(lfo.out(1)[0], expected_sine(0.25f), 1e-4);
    EXPECT_NEAR(lfo.out(2)[0], expected_sine(0.25f), 1e-4);
}

TEST(VnStereoLfo, PatchTextRoundTrips)
{
    ModuleBench lfo(make<VnStereoLfoModule>(44100));
    lfo.sendInt(waveform, 3);
    lfo.sendInt(stereo_mode, 0);
    lfo.sendDirect(relative_spin, 0.25f);
    lfo.sendDirect(frequency, 5.0f);
    const std::string saved = lfo.save();
    // rfind from position 0 can match only at the start, so this checks the prefix: on_off is
    // written first in spite of its high index.
    EXPECT_EQ(saved.rfind("   on_off 1\n   waveform 3\n", 0), 0u) << saved;
    ModuleBench copy(make<VnStereoLfoModule>(44100));
    copy.load(saved);
    EXPECT_EQ(copy.save(), saved);
}
