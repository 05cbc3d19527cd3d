#include "modules/time_effects/tremolo.h"

#include "effect_signals.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr int tremolo_on_off_id = 65535;
constexpr int tremolo_sync_index_id = 10;
constexpr int tremolo_speed_id = 9;
constexpr int tremolo_depth_id = 2;
constexpr int mono_stereo = 5;
constexpr int wave_type = 3;
constexpr int wave_mix = 4;
constexpr int indicator = 6;

std::string tremolo_line(int rate)
{
    return std::to_string(rate) + " 1024 t";
}

// Sample indices where a sequence turns from falling to rising.
std::vector<size_t> minima(const std::vector<float>& x)
{
    std::vector<size_t> found;
    for (size_t i = 1; i + 1 < x.size(); ++i)
        if (x[i] < x[i - 1] && x[i] <= x[i + 1])
            found.push_back(i);
    return found;
}

const double half_power = std::pow(2.0, -0.5);
} // namespace

TEST(Tremolo, EachCreatorMakesItsVariantUnderOneTypeName)
{
    struct Case
    {
        ModuleCreator creator;
        int inputs;
        int version;
        const char* saved;
    };
    const Case cases[] = {
        {create_tremolo, 1, 1,
         " on_off 1\n sync_index 0\n speed 120\n depth 1\n mono_stereo 0\n wave_type 0\n frequency 1\n"},
        {create_quillon_tremolo, 3, 2,
         " on_off 1\n sync_index 0\n speed 120\n depth 1\n mono_stereo 0\n wave_type 0\n"},
        {create_tremolo_with_wave_mix, 4, 3,
         " on_off 1\n sync_index 0\n speed 120\n depth 1\n mono_stereo 0\n wave_mix 0\n"},
    };
    for (const Case& c : cases)
    {
        RecordModule tremolo(c.creator, "44100 1024 trem");
        ASSERT_TRUE(tremolo.made());
        EXPECT_STREQ(tremolo.record()->type_name, "tremolo");
        EXPECT_STREQ(tremolo.record()->name, "trem");
        EXPECT_EQ(tremolo.record()->input_count, c.inputs);
        EXPECT_EQ(tremolo.record()->output_count, 2);
        EXPECT_EQ(tremolo.record()->state_version, c.version);
        EXPECT_EQ(tremolo.saved(""), c.saved);
        EXPECT_EQ(saved_after_round_trip(tremolo, c.creator, "44100 1024 trem"), tremolo.saved());
        EXPECT_EQ(c.creator("44100 1024x t"), nullptr);
        EXPECT_EQ(c.creator(""), nullptr);
    }
}

// Speed in bpm is cycles per minute: 240 bpm repeats every rate/4 samples. Variants 1 and 2 start their
// triangle at -1, so with depth 1 the output touches 0 once a cycle.
TEST(Tremolo, SpeedSetsTheCycle)
{
    struct Case
    {
        int rate;
        float bpm;
    };
    for (const Case& c : {Case{44100, 240.0f}, Case{96000, 240.0f}, Case{44100, 90.0f}, Case{96000, 1000.0f}})
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.bpm << " bpm");
        RecordModule tremolo(create_tremolo, tremolo_line(c.rate));
        tremolo.setValue(tremolo_speed_id, c.bpm);
        tremolo.fill(1, 1.0f);
        const double period = c.rate * 60.0 / c.bpm;
        const std::vector<float> out = tremolo.run(1, static_cast<int>(4.5 * period));
        const std::vector<size_t> low = minima(out);
        ASSERT_GE(low.size(), 4u);
        for (size_t k = 1; k < low.size(); ++k)
            EXPECT_NEAR(static_cast<double>(low[k] - low[k - 1]), period, 5e-4 * period);
        EXPECT_NEAR(*std::min_element(out.begin(), out.end()), 0.0f, 1e-3f);
        EXPECT_NEAR(*std::max_element(out.begin(), out.end()), 2.0f, 1e-3f);
    }
}

// The wave-mix variant compensates its level by 2^(-depth/2): with depth 1 and a triangle the output
// swings between 0 and 2h, h = 2^-0.5.
TEST(Tremolo, WaveMixVariantCompensatesItsLevel)
{
    for (int rate : {44100, 96000})
    {
        RecordModule tremolo(create_tremolo_with_wave_mix, tremolo_line(rate));
        tremolo.fill(3, 1.0f);
        tremolo.fill(4, 1.0f);
        const std::vector<float> out = tremolo.run(1, rate);
        EXPECT_NEAR(*std::min_element(out.begin(), out.end()), 0.0, 1e-3);
        EXPECT_NEAR(*std::max_element(out.begin(), out.end()), 2.0 * half_power, 2e-3);
        // Its triangle starts at 0, rising.
        EXPECT_NEAR(out[0], half_power, 2e-3);
        EXPECT_GT(out[100], out[0]);
    }
}

// Stereo mode moves the channels in opposite directions: their sum holds 2h, and with a square of depth 1
// one channel falls silent while the other doubles.
TEST(Tremolo, StereoModeIsComplementary)
{
    RecordModule tremolo(create_tremolo, tremolo_line(44100));
    tremolo.setValue(mono_stereo, 1.0f);
    tremolo.fill(1, 0.5f);
    std::vector<float> left = tremolo.run(1, 20000);
    tremolo.process(0);
    for (int block = 0; block < 4; ++block)
    {
        tremolo.process(1024);
        for (int i = 0; i < 1024; ++i)
            ASSERT_NEAR(tremolo.out(1)[i] + tremolo.out(2)[i], 1.0f, 1e-6f) << i;
    }
    tremolo.setValue(wave_type, 1.0f);
    tremolo.setValue(tremolo_speed_id, 9.0f);
    tremolo.run(1, 44100);
    // Well inside a half cycle of 3.3 s, past the 53 ms edge.
    tremolo.process(1024);
    const float l = tremolo.out(1)[512];
    const float r = tremolo.out(2)[512];
    EXPECT_NEAR(std::min(l, r), 0.0f, 1e-5f);
    EXPECT_NEAR(std::max(l, r), 1.0f, 1e-5f);
}

// The square's edges slew over int(0.053 x rate) samples: a falling edge half a cycle in, a rising one a
// cycle in.
TEST(Tremolo, SquareEdgesSlewOver53Milliseconds)
{
    for (int rate : {44100, 96000})
    {
        RecordModule tremolo(create_tremolo, tremolo_line(rate));
        tremolo.setValue(wave_type, 1.0f);
        tremolo.setValue(tremolo_speed_id, 60.0f);
        tremolo.fill(1, 1.0f);
        const std::vector<float> out = tremolo.run(1, 2 * rate);
        const int slew = static_cast<int>(0.053f * static_cast<float>(rate));
        const auto moving = [&](size_t from, size_t to)
        {
            return std::count_if(out.begin() + from, out.begin() + to,
                                 [](float x) { return x > 1e-4f && x < 2.0f - 1e-4f; });
        };
        // The first half cycle slews from 0 to -1 (output 1 to 0): that edge passes 1 too, so it is left out.
        EXPECT_NEAR(moving(static_cast<size_t>(rate) - 2000, static_cast<size_t>(rate) + slew + 2000), slew,
                    2);
        EXPECT_NEAR(out[static_cast<size_t>(rate / 2) + slew + 200], 0.0f, 1e-4f);
        EXPECT_NEAR(out[static_cast<size_t>(rate) + slew + 200], 2.0f, 1e-4f);
    }
}

// Synced to pulses on input 1: with division 8 (F = 16) a cycle spans 60 x 16 = 960 pulses; the first pulse
// only starts the measurement.
TEST(Tremolo, SyncedCycleSpansItsPulses)
{
    for (int spacing : {10, 25})
    {
        RecordModule tremolo(create_quillon_tremolo, tremolo_line(44100));
        tremolo.setValue(tremolo_sync_index_id, 8.0f);
        tremolo.fill(3, 1.0f);
        const int frames = 3 * 960 * spacing + 4096;
        std::vector<float> out;
        long n = 0;
        for (int done = 0; done < frames; done += 1024)
        {
            for (int i = 0; i < 1024; ++i, ++n)
                tremolo.in(1)[i] = n % spacing == 0 ? 1.0f : 0.0f;
            tremolo.process(1024);
            out.insert(out.end(), tremolo.out(1), tremolo.out(1) + 1024);
        }
        const std::vector<size_t> low = minima(out);
        ASSERT_GE(low.size(), 3u);
        for (size_t k = 2; k < low.size(); ++k)
            EXPECT_NEAR(static_cast<double>(low[k] - low[k - 1]), 960.0 * spacing, 2.0) << spacing;
    }
}

// The plain variant has no clock input: a division freezes the increment at its free-running value.
TEST(Tremolo, PlainVariantKeepsItsRateWhenSynced)
{
    RecordModule synced(create_tremolo, tremolo_line(44100));
    RecordModule free_running(create_tremolo, tremolo_line(44100));
    synced.setValue(tremolo_sync_index_id, 5.0f);
    synced.fill(1, 1.0f);
    free_running.fill(1, 1.0f);
    EXPECT_EQ(synced.run(1, 30000), free_running.run(1, 30000));
}

// Switching off by message ramps the depth to 0 over 0.1 s (5 x int(0.02 x rate) samples), then bypasses
// exactly; switching on ramps up from 0.
TEST(Tremolo, OnOffRampsTheDepth)
{
    for (int rate : {44100, 96000})
    {
        RecordModule tremolo(create_tremolo, tremolo_line(rate));
        tremolo.fill(1, 0.5f);
        tremolo.run(1, 3000);
        tremolo.setPosition(tremolo_on_off_id, 0);
        const int ramp = 5 * static_cast<int>(0.02f * static_cast<float>(rate));
        const std::vector<float> out = tremolo.run(1, ramp + 2048);
        EXPECT_NE(out[ramp / 2], 0.5f);
        for (size_t i = static_cast<size_t>(ramp) + 10; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0.5f) << i;
        tremolo.setPosition(tremolo_on_off_id, 1);
        const std::vector<float> back = tremolo.run(1, 2 * ramp);
        EXPECT_NEAR(back[0], 0.5f, 1e-3f);
        EXPECT_LT(std::fabs(back[ramp / 10] - 0.5f), std::fabs(back[ramp + 50] - 0.5f) + 1e-3f);
    }
}

// With depth 0 the gain is already 0: the sample after the message clears the switch and bypasses.
TEST(Tremolo, OffAtDepthZeroBypassesAtOnce)
{
    RecordModule tremolo(create_tremolo, tremolo_line(44100));
    tremolo.load(" depth 0\n}\n");
    tremolo.fill(1, 0.25f);
    tremolo.run(1, 100);
    tremolo.setPosition(tremolo_on_off_id, 0);
    for (float x : tremolo.run(1, 1024))
        ASSERT_EQ(x, 0.25f);
}

// The sum of the stereo outputs is 2h x input whatever the wave: h follows 2^(-depth/2) while the depth
// ramps, and does not jump when the ramp ends inside a block.
TEST(Tremolo, CompensationFollowsTheDepthRampWithoutAJump)
{
    RecordModule tremolo(create_tremolo_with_wave_mix, tremolo_line(44100));
    tremolo.setValue(mono_stereo, 1.0f);
    tremolo.fill(3, 1.0f);
    tremolo.fill(4, 1.0f);
    tremolo.run(1, 2048);
    tremolo.setValue(tremolo_depth_id, 0.5f);
    std::vector<float> sum;
    for (int block = 0; block < 8; ++block)
    {
        tremolo.process(1024);
        for (int i = 0; i < 1024; ++i)
            sum.push_back(0.5f * (tremolo.out(1)[i] + tremolo.out(2)[i]));
    }
    // 0.1 s ramp from 1 to 0.5 at 44.1 kHz: 4410 samples.
    EXPECT_NEAR(sum.front(), half_power, 2e-3);
    EXPECT_NEAR(sum.back(), std::pow(2.0, -0.25), 2e-3);
    for (size_t i = 1; i < sum.size(); ++i)
        ASSERT_LT(std::fabs(sum[i] - sum[i - 1]), 1e-3f) << i;
}

// The indicator reports 4 x int(16 x triangle position) under id 6, only when it changes, at most once
// every 2502 samples.
TEST(Tremolo, IndicatorReportsOnChangeOnly)
{
    RecordModule tremolo(create_tremolo, tremolo_line(44100));
    tremolo.setValue(tremolo_speed_id, 60.0f);
    tremolo.run(1, 44100 * 3);
    const std::vector<RecordedReport> reports = tremolo.sink.under(indicator);
    ASSERT_GE(reports.size(), 20u);
    EXPECT_LE(reports.size(), static_cast<size_t>(44100 * 3 / 2502 + 1));
    for (size_t k = 0; k < reports.size(); ++k)
    {
        EXPECT_EQ(reports[k].kind, 1);
        EXPECT_EQ(reports[k].integer % 4, 0);
        EXPECT_GE(reports[k].integer, 0);
        EXPECT_LE(reports[k].integer, 32);
        if (k > 0)
        {
            EXPECT_NE(reports[k].integer, reports[k - 1].integer);
        }
    }
    // A fast LFO sampled every 2502 samples may repeat a value; a repeat is not reported.
    tremolo.sink.clear();
    tremolo.setValue(tremolo_speed_id, 60.0f * 44100.0f / 2502.0f);
    tremolo.run(1, 44100);
    EXPECT_LE(tremolo.sink.under(indicator).size(), 1u);
}

// A frequency line in a version-1 block without a speed line (an older text) sets speed to 60 x frequency
// and switches sync off; a block that carries its speed keeps it, and later versions ignore the line.
TEST(Tremolo, VersionOneFrequencyLineSetsTheSpeed)
{
    RecordModule plain(create_tremolo, tremolo_line(44100));
    plain.load(" sync_index 5\n frequency 2\n}\n");
    EXPECT_EQ(plain.saved(""),
              " on_off 1\n sync_index 0\n speed 120\n depth 1\n mono_stereo 0\n wave_type 0\n frequency 2\n");
    plain.load(" sync_index 5\n speed 300\n frequency 2\n}\n");
    EXPECT_EQ(plain.saved(""),
              " on_off 1\n sync_index 5\n speed 300\n depth 1\n mono_stereo 0\n wave_type 0\n frequency 2\n");
    RecordModule mixed(create_tremolo_with_wave_mix, tremolo_line(44100));
    mixed.load(" speed 300\n frequency 2\n}\n");
    EXPECT_NE(mixed.saved("").find(" speed 300\n"), std::string::npos);
    // A loaded frequency outside its range is held there before it becomes a speed.
    plain.load(" frequency 1e9\n}\n");
    EXPECT_NE(plain.saved("").find(" speed 1150.2\n"), std::string::npos) << plain.saved("");
}

TEST(Tremolo, LoadedValuesAreHeldToTheirRanges)
{
    RecordModule tremolo(create_tremolo_with_wave_mix, tremolo_line(44100));
    tremolo.load(" speed -5\n depth 7\n}\n");
    EXPECT_EQ(tremolo.saved(""),
              " on_off 1\n sync_index 0\n speed 9\n depth 1\n mono_stereo 0\n wave_mix 0\n");
    tremolo.fill(3, 1.0f);
    expect_clean(tremolo.run(1, 44100));
}

TEST(TremoloPresets, LoadIntoTheWaveMixVariantAndRoundTrip)
{
    EXPECT_STREQ(tremolo_preset_name(0), "TremoloMono");
    EXPECT_STREQ(tremolo_preset_name(1), "TremoloStereo");
    EXPECT_EQ(tremolo_preset_name(2), nullptr);
    const char* const expected[] = {
        " on_off 1\n sync_index 0\n speed 240\n depth 0.5\n mono_stereo 0\n wave_mix 0.5\n",
        " on_off 1\n sync_index 0\n speed 240\n depth 0.5\n mono_stereo 1\n wave_mix 0.5\n",
    };
    for (int k = 0; k < tremolo_preset_count; ++k)
    {
        RecordModule tremolo(create_tremolo_with_wave_mix, tremolo_line(44100));
        tremolo.load(tremolo_preset_text(k));
        EXPECT_EQ(tremolo.saved(""), expected[k]);
        EXPECT_EQ(saved_after_round_trip(tremolo, create_tremolo_with_wave_mix, tremolo_line(44100)),
                  tremolo.saved());
    }
}

// Moving every control while it plays leaves the output finite and free of denormals.
TEST(Tremolo, StaysCleanWhileControlsMove)
{
    RecordModule tremolo(create_tremolo_with_wave_mix, tremolo_line(44100));
    tremolo.fill(3, 0.7f);
    tremolo.fill(4, -0.7f);
    for (int block = 0; block < 64; ++block)
    {
        for (int id : {tremolo_on_off_id, tremolo_sync_index_id, tremolo_speed_id, tremolo_depth_id,
                       mono_stereo, wave_type, wave_mix})
            tremolo.setPosition(id, (block * 37 + id * 11) % 128);
        tremolo.process(1024);
        expect_clean(tremolo.output(1, 1024));
        expect_clean(tremolo.output(2, 1024));
    }
}
