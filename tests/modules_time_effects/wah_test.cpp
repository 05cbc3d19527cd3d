#include "modules/time_effects/auto_wah.h"
#include "modules/time_effects/wah.h"

#include "effect_signals.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace
{
constexpr int wah_on_off = 65535;
constexpr int wah_cutoff = 1;
constexpr int resonance = 2;
constexpr int wah_depth = 3;
constexpr int wah_sync_index_id = 4;
constexpr int wah_speed_id = 5;
constexpr int wah_selector = 6;
constexpr int auto_wah_selector = 5;
constexpr double wah_pi = 3.14159265358979323846;

std::string wah_line(int rate)
{
    return std::to_string(rate) + " 1024 w";
}

// The design the filter settles on for a frequency f (Hz) and resonance r, from the table of responses,
// and its gain at probe frequency g.
double designed_gain(int response, double f, double r, double rate, double g)
{
    const double w = std::min(std::max(2.0 * wah_pi * f / rate, 0.0006 * wah_pi), 0.9 * wah_pi);
    const double s = std::sin(w);
    const double k = std::cos(w);
    double b[3];
    double a[3];
    double gain = 1.0;
    if (response == 5 || response == 6)
    {
        const double o = (f - 430.0) * 0.00056497176;
        const double q = std::min(15.0 - 12.0 * o, 100.0);
        const double t = w / q;
        b[0] = 2 * t, b[1] = -2 * t, b[2] = 0;
        a[0] = w * w + 1 + t, a[1] = -(t + 2), a[2] = 1;
        gain = std::pow(10.0, (17.0 - o) * 0.05);
    }
    else
    {
        const double q = response == 0 ? std::min(4880.0005 / f, 100.0) : std::min(r, 100.0);
        const double alpha = s / (2 * q);
        a[0] = 1 + alpha, a[1] = -2 * k, a[2] = 1 - alpha;
        switch (response)
        {
        case 1:
            b[0] = (1 - k) / 2, b[1] = 1 - k, b[2] = (1 - k) / 2;
            break;
        case 3:
            b[0] = (1 + k) / 2, b[1] = -(1 + k), b[2] = (1 + k) / 2;
            break;
        case 4:
            b[0] = 1, b[1] = -2 * k, b[2] = 1;
            break;
        default:
            b[0] = s / 2, b[1] = 0, b[2] = -s / 2;
            if (response == 0)
                gain = std::pow(f / 976.0, 1.173);
            break;
        }
    }
    const std::complex<double> z1 = std::polar(1.0, -2.0 * wah_pi * g / rate);
    const std::complex<double> z2 = z1 * z1;
    return gain * std::abs((b[0] + b[1] * z1 + b[2] * z2) / (a[0] + a[1] * z1 + a[2] * z2));
}

} // namespace

TEST(Wah, CreationLineMakesTheRecordOrNone)
{
    RecordModule wah(create_wah, "44100 1024 lfo");
    ASSERT_TRUE(wah.made());
    EXPECT_STREQ(wah.record()->type_name, "wah");
    EXPECT_STREQ(wah.record()->name, "lfo");
    EXPECT_EQ(wah.record()->input_count, 3);
    EXPECT_EQ(wah.record()->output_count, 1);
    EXPECT_EQ(wah.record()->state_version, 1);
    for (const char* bad : {"", "x 1024 w", "0 1024 w", "44100 x w"})
        EXPECT_EQ(create_wah(bad), nullptr) << bad;
    EXPECT_EQ(wah.saved(""), " on_off 1\n cutoff 976\n resonance 5\n depth 1.17\n sync_index 0\n speed 120\n"
                             " filter_selector 0\n");
}

TEST(AutoWah, BothVariantsCarryTheirRangesUnderOneTypeName)
{
    RecordModule plain(create_auto_wah, "44100 1024 a");
    RecordModule hot(create_auto_wah_minus_20_db, "44100 1024 b");
    ASSERT_TRUE(plain.made());
    ASSERT_TRUE(hot.made());
    EXPECT_STREQ(plain.record()->type_name, "auto_wah");
    EXPECT_STREQ(hot.record()->type_name, "auto_wah");
    EXPECT_EQ(plain.record()->input_count, 1);
    EXPECT_EQ(plain.record()->output_count, 1);
    EXPECT_EQ(plain.saved(""),
              " on_off 1\n cutoff 976\n resonance 5\n depth 3\n env_follow_freq 10\n filter_selector 0\n");
    EXPECT_EQ(
        hot.saved(""),
        " on_off 1\n cutoff 972.625\n resonance 5\n depth 3\n env_follow_freq 10\n filter_selector 0\n");
    // MIDI position 0 is each variant's lowest cutoff.
    plain.setPosition(wah_cutoff, 0);
    hot.setPosition(wah_cutoff, 0);
    EXPECT_NE(plain.saved("").find(" cutoff 215\n"), std::string::npos);
    EXPECT_NE(hot.saved("").find(" cutoff 430\n"), std::string::npos);
    EXPECT_EQ(create_auto_wah("44100"), nullptr);
    EXPECT_EQ(create_auto_wah_minus_20_db("-5 1024 a"), nullptr);
}

// A new module fades in from the dry signal, and the first filtered sample is 0 (b = 0, a0 = 0.1).
TEST(Wah, StartsWithAFadeFromTheDrySignal)
{
    RecordModule wah(create_wah, wah_line(44100));
    wah.fill(3, 0.5f);
    const std::vector<float> out = wah.run(1, 4);
    EXPECT_EQ(out[0], 0.5f);
    // 50 ms fade: the mix rises by 1/2205 each sample over a filtered signal that starts near 0.
    EXPECT_LT(out[1], 0.5f);
}

// Each response settles on the design of its table: a sine at a probe frequency comes out at the design's
// gain. Depth 0 holds the frequency at the cutoff; w above 0.9 pi is taken as 0.9 pi while Q and the
// response-0 gain keep the unlimited frequency.
TEST(Wah, ResponsesSettleOnTheirDesigns)
{
    struct Case
    {
        int rate;
        int response;
        float cutoff;
        float resonance;
        double probe;
    };
    const Case cases[] = {
        {44100, 0, 976.0f, 5.0f, 976.0},   {96000, 0, 976.0f, 5.0f, 976.0},
        {44100, 0, 600.0f, 5.0f, 900.0},   {44100, 1, 976.0f, 5.0f, 976.0},
        {44100, 1, 976.0f, 0.7f, 3000.0},  {96000, 1, 2000.0f, 2.0f, 500.0},
        {44100, 2, 976.0f, 20.0f, 976.0},  {96000, 2, 1500.0f, 8.0f, 1200.0},
        {44100, 3, 976.0f, 5.0f, 400.0},   {44100, 4, 976.0f, 5.0f, 700.0},
        {96000, 4, 976.0f, 1.0f, 976.0},   {44100, 5, 976.0f, 5.0f, 976.0},
        {96000, 5, 2200.0f, 5.0f, 2000.0}, {4000, 0, 2200.0f, 5.0f, 1800.0},
        {4000, 2, 2200.0f, 4.0f, 1800.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, response " << c.response << ", " << c.cutoff);
        RecordModule wah(create_wah, wah_line(c.rate));
        wah.setValue(wah_depth, 0.0f);
        wah.setValue(wah_cutoff, c.cutoff);
        wah.setValue(resonance, c.resonance);
        wah.setValue(wah_selector, static_cast<float>(c.response));
        const float level = sine_level(wah, 3, c.rate, c.probe, 0.1f, 1.5);
        const double expected = 0.1 * designed_gain(c.response, c.cutoff, c.resonance, c.rate, c.probe);
        EXPECT_NEAR(level, expected, 0.02 * expected + 2e-4);
    }
}

// The sine LFO runs one cycle per beat: a narrow band-pass at the top of the sweep lets a sine through
// once per cycle, so the loudest moments come one LFO period apart.
TEST(Wah, LfoCyclesOncePerBeat)
{
    struct Case
    {
        int rate;
        float bpm;
    };
    for (const Case& c : {Case{44100, 120.0f}, Case{96000, 120.0f}, Case{44100, 300.0f}})
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.bpm << " bpm");
        RecordModule wah(create_wah, wah_line(c.rate));
        wah.setValue(wah_speed_id, c.bpm);
        wah.setValue(wah_depth, 1.0f);
        wah.setValue(wah_cutoff, 600.0f);
        wah.setValue(resonance, 30.0f);
        wah.setValue(wah_selector, 2.0f);
        const double probe = 1200.0;
        const int period = static_cast<int>(std::lround(c.rate * 60.0 / c.bpm));
        const int frames = 4 * period;
        std::vector<float> envelope;
        long n = 0;
        for (int done = 0; done < frames; done += 1024)
        {
            for (int i = 0; i < 1024; ++i, ++n)
                wah.in(3)[i] =
                    static_cast<float>(std::sin(2.0 * wah_pi * probe * static_cast<double>(n) / c.rate));
            wah.process(1024);
            float peak = 0.0f;
            for (int i = 0; i < 1024; ++i)
                peak = std::max(peak, std::fabs(wah.out(1)[i]));
            envelope.push_back(peak);
        }
        // The loudest block of the second and of the fourth cycle.
        const int per = period / 1024;
        const auto loudest = [&](int cycle)
        {
            const auto from = envelope.begin() + cycle * per;
            return std::max_element(from, from + per) - envelope.begin();
        };
        const long apart = loudest(3) - loudest(1);
        EXPECT_NEAR(static_cast<double>(apart) * 1024.0, 2.0 * period, 2.0 * 1024.0);
    }
}

// Switched off by message, the output fades to the dry signal over 50 ms and is then the input exactly.
TEST(Wah, SwitchedOffPassesTheInputExactly)
{
    for (int rate : {44100, 96000})
    {
        RecordModule wah(create_wah, wah_line(rate));
        wah.fill(3, 0.25f);
        wah.run(1, rate / 10);
        wah.setPosition(wah_on_off, 0);
        const int fade = static_cast<int>(0.05f * static_cast<float>(rate));
        const std::vector<float> out = wah.run(1, fade + 2048);
        EXPECT_NE(out[0], 0.25f);
        for (size_t i = static_cast<size_t>(fade) + 1024; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0.25f) << i;
        expect_clean(out);
    }
}

// A loaded on_off takes effect at once.
TEST(Wah, LoadedOnOffTakesEffectAtOnce)
{
    RecordModule wah(create_wah, wah_line(44100));
    wah.fill(3, 0.3f);
    wah.run(1, 4096);
    wah.load(" on_off 0\n}\n");
    const std::vector<float> out = wah.run(1, 64);
    for (float x : out)
        ASSERT_EQ(x, 0.3f);
}

TEST(WahPresets, LoadAndRoundTripByteForByte)
{
    for (int k = 0; k < wah_preset_count; ++k)
    {
        SCOPED_TRACE(wah_preset_name(k));
        RecordModule wah(create_wah, wah_line(44100));
        wah.load(wah_preset_text(k));
        EXPECT_EQ(wah.saved("") + "}\n", wah_preset_text(k));
        EXPECT_EQ(saved_after_round_trip(wah, create_wah, wah_line(44100)), wah.saved());
    }
    EXPECT_STREQ(wah_preset_name(0), "LfoWah");
    EXPECT_STREQ(wah_preset_name(1), "LfoNotch");
    EXPECT_STREQ(wah_preset_name(2), "LfoWah2");
    EXPECT_EQ(wah_preset_name(3), nullptr);
    const ModuleCreator creators[] = {create_auto_wah, create_auto_wah_minus_20_db,
                                      create_auto_wah_minus_20_db};
    for (int k = 0; k < auto_wah_preset_count; ++k)
    {
        SCOPED_TRACE(auto_wah_preset_name(k));
        RecordModule wah(creators[k], wah_line(44100));
        wah.load(auto_wah_preset_text(k));
        EXPECT_EQ(wah.saved("") + "}\n", auto_wah_preset_text(k));
        EXPECT_EQ(saved_after_round_trip(wah, creators[k], wah_line(44100)), wah.saved());
    }
    EXPECT_STREQ(auto_wah_preset_name(0), "AutoWah");
    EXPECT_STREQ(auto_wah_preset_name(2), "AutoWah3");
}

// Loaded values outside their documented ranges are held at the range's ends.
TEST(Wah, LoadedValuesAreHeldToTheirRanges)
{
    RecordModule wah(create_wah, wah_line(44100));
    wah.load(" cutoff 1e9\n resonance -4\n depth 50\n speed 0\n}\n");
    EXPECT_EQ(wah.saved(""), " on_off 1\n cutoff 2200\n resonance 0.1\n depth 1.17\n sync_index 0\n speed 5\n"
                             " filter_selector 0\n");
    RecordModule auto_wah(create_auto_wah, wah_line(44100));
    auto_wah.load(" cutoff 1\n env_follow_freq 1e6\n depth -1\n}\n");
    EXPECT_EQ(auto_wah.saved(""),
              " on_off 1\n cutoff 215\n resonance 5\n depth 0\n env_follow_freq 40\n filter_selector 0\n");
}

// Silence leaves the envelope at (about) 0: the filter rests at the cutoff, or at half of it in the hotter
// variant, raised to 430 Hz for response 0.
TEST(AutoWah, RestsAtItsCutoff)
{
    struct Case
    {
        ModuleCreator creator;
        int rate;
        int response;
        float cutoff;
        double rest;
    };
    const Case cases[] = {
        {create_auto_wah, 44100, 2, 976.0f, 976.0},
        {create_auto_wah, 96000, 0, 600.0f, 600.0},
        {create_auto_wah_minus_20_db, 44100, 2, 1600.0f, 800.0},
        {create_auto_wah_minus_20_db, 96000, 0, 430.0f, 430.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, response " << c.response);
        RecordModule wah(c.creator, wah_line(c.rate));
        wah.setValue(wah_cutoff, c.cutoff);
        wah.setValue(resonance, 8.0f);
        wah.setValue(auto_wah_selector, static_cast<float>(c.response));
        const float level = sine_level(wah, 1, c.rate, c.rest, 1e-4f, 1.5);
        const double expected = 1e-4 * designed_gain(c.response, c.rest, 8.0, c.rate, c.rest);
        EXPECT_NEAR(level, expected, 0.03 * expected);
    }
}

// A full-scale sine holds the plain detector near 2/pi and the hotter one near 14.125376 / sqrt 2, so the
// band-pass moves to cutoff x 2^(envelope x depth) and the sine passes there at the peak gain Q.
TEST(AutoWah, FullScaleSineSweepsByItsEnvelope)
{
    struct Case
    {
        ModuleCreator creator;
        float cutoff;
        float depth;
        double envelope;
        double cutoff_factor;
    };
    const Case cases[] = {
        {create_auto_wah, 430.0f, 1.0f, 2.0 / wah_pi, 1.0},
        {create_auto_wah_minus_20_db, 860.0f, 0.1f, 14.125376 / std::sqrt(2.0), 0.5},
    };
    for (const Case& c : cases)
    {
        RecordModule wah(c.creator, wah_line(44100));
        wah.setValue(wah_cutoff, c.cutoff);
        wah.setValue(wah_depth, c.depth);
        wah.setValue(resonance, 6.0f);
        wah.setValue(auto_wah_selector, 2.0f);
        const double f = c.cutoff * c.cutoff_factor * std::pow(2.0, c.envelope * c.depth);
        EXPECT_NEAR(sine_level(wah, 1, 44100, f, 1.0f, 2.0), 6.0, 0.3) << f;
    }
}

// Responses 5 and 6 of the plain variant are held to 430..2200 Hz like the other wahs', so a loud input
// with full depth cannot turn their Q negative and the filter unstable, at any rate.
TEST(AutoWah, ResonantResponsesStayStableUnderFullSweep)
{
    for (int rate : {4000, 44100, 96000})
        for (int response : {5, 6})
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, response " << response);
            RecordModule wah(create_auto_wah, wah_line(rate));
            wah.setValue(wah_cutoff, 2200.0f);
            wah.setValue(wah_depth, 10.0f);
            wah.setValue(auto_wah_selector, static_cast<float>(response));
            const float level = sine_level(wah, 1, rate, 300.0, 1.0f, 2.0);
            // The design at 2200 Hz bounds what comes out.
            EXPECT_LT(level, 1.05 * designed_gain(5, 2200.0, 0.0, rate, 2200.0) + 0.1);
            wah.fill(1, 0.0f);
            expect_clean(wah.run(1, rate));
        }
}

// Switched off, nothing moves: output is the input and the envelope keeps its value.
TEST(AutoWah, SwitchedOffTheEnvelopeStandsStill)
{
    RecordModule wah(create_auto_wah, wah_line(44100));
    wah.setValue(auto_wah_selector, 2.0f);
    sine_level(wah, 1, 44100, 976.0, 1.0f, 0.5);
    wah.load(" on_off 0\n}\n");
    wah.fill(1, 0.0f);
    for (float x : wah.run(1, 44100))
        ASSERT_EQ(x, 0.0f);
    expect_clean(wah.run(1, 1024));
}

// With sync on and no pulses, the LFO keeps the increment it had.
TEST(Wah, SyncWithoutPulsesKeepsTheFreeRate)
{
    RecordModule synced(create_wah, wah_line(44100));
    RecordModule free_running(create_wah, wah_line(44100));
    for (RecordModule* wah : {&synced, &free_running})
    {
        wah->setValue(resonance, 30.0f);
        wah->setValue(wah_selector, 2.0f);
        wah->fill(3, 0.1f);
    }
    synced.setValue(wah_sync_index_id, 8.0f);
    const std::vector<float> a = synced.run(1, 44100);
    const std::vector<float> b = free_running.run(1, 44100);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(a[i], b[i]) << i;
}

// Step responses once the design has settled: the low-pass and the notch pass DC whole, the high-pass and
// the band-passes block it.
TEST(Wah, StepResponsesSettleOnTheDcGain)
{
    struct Case
    {
        int rate;
        int response;
        float dc;
    };
    const Case cases[] = {{44100, 1, 1.0f}, {96000, 1, 1.0f}, {44100, 4, 1.0f}, {96000, 4, 1.0f},
                          {44100, 3, 0.0f}, {96000, 2, 0.0f}, {44100, 0, 0.0f}, {96000, 5, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, response " << c.response);
        RecordModule wah(create_wah, wah_line(c.rate));
        wah.setValue(wah_depth, 0.0f);
        wah.setValue(wah_selector, static_cast<float>(c.response));
        wah.run(1, c.rate / 2);
        wah.fill(3, 0.5f);
        const std::vector<float> out = wah.run(1, c.rate);
        EXPECT_NEAR(out.back(), 0.5f * c.dc, 1e-4f);
        expect_clean(out);
    }
}
