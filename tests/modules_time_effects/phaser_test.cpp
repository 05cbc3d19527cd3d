#include "modules/time_effects/phaser.h"

#include "effect_signals.h"
#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
constexpr int on_off = 65535;
constexpr int frequency = 1;
constexpr int feedback = 2;
constexpr int modulation = 3;
constexpr int depth = 4;
constexpr int shown_frequency = 5;
constexpr int inverter = 6;
constexpr int sync_index = 7;
constexpr int speed = 8;
constexpr int external_lfo = 9;
constexpr double phaser_pi = 3.14159265358979323846;

// rate, block, frequency, feedback, modulation, depth, name
std::string long_line(int rate, float f, float fb, float mod, float d)
{
    return std::to_string(rate) + " 1024 " + std::to_string(f) + " " + std::to_string(fb) + " " +
           std::to_string(mod) + " " + std::to_string(d) + " ph";
}

// The gain at g Hz of four all-pass sections with coefficient u = (1 - t)/(1 + t), t = rate / (8 x centre),
// in a loop that feeds the last section's previous output back by fb, mixed with the dry signal by depth d.
double phaser_gain(double rate, double centre, double fb, double d, double g)
{
    const double t = rate / (8.0 * centre);
    const double u = (1.0 - t) / (1.0 + t);
    const std::complex<double> z1 = std::polar(1.0, -2.0 * phaser_pi * g / rate);
    const std::complex<double> h = (u + z1) / (1.0 + u * z1);
    const std::complex<double> h4 = h * h * h * h;
    return std::abs((1.0 - d) + d * h4 / (1.0 - fb * z1 * h4));
}

} // namespace

TEST(Phaser, CreatorsMakeTheirVariantsOrNone)
{
    RecordModule plain(create_phaser, long_line(44100, 500.0f, 0.0f, 0.0f, 0.0f));
    RecordModule synced(create_sync_phaser, "44100 1024 s");
    RecordModule effect(create_multi_effect_phaser, "44100 1024 550.0 0.5 0.0 0.0 m");
    ASSERT_TRUE(plain.made());
    ASSERT_TRUE(synced.made());
    ASSERT_TRUE(effect.made());
    for (RecordModule* p : {&plain, &synced, &effect})
    {
        EXPECT_STREQ(p->record()->type_name, "phaser");
        EXPECT_EQ(p->record()->output_count, 1);
    }
    EXPECT_EQ(plain.record()->input_count, 2);
    EXPECT_EQ(synced.record()->input_count, 4);
    EXPECT_EQ(effect.record()->input_count, 4);
    EXPECT_EQ(plain.record()->state_version, 1);
    EXPECT_EQ(synced.record()->state_version, 2);
    EXPECT_EQ(effect.record()->state_version, 2);
    EXPECT_EQ(synced.saved(""),
              " on_off 1\n modulation 1\n depth 0.25\n inverter 0\n feedback 0.5\n frequency 1000\n"
              " sync_index 0\n speed 60\n external_lfo 1\n");
    EXPECT_EQ(effect.saved(""),
              " on_off 1\n modulation 0\n depth 0\n inverter 0\n feedback 0.5\n frequency 550\n"
              " sync_index 0\n speed 60\n external_lfo 1\n");
    for (const char* bad : {"44100 1024 ph", "44100 1024 500 0 0 ph", "44100 1024 500 x 0 0 ph", ""})
        EXPECT_EQ(create_phaser(bad), nullptr) << bad;
    EXPECT_EQ(create_sync_phaser("0 1024 s"), nullptr);
}

// Creation values are held to the parameters' ranges; a frequency of 0 would divide by zero.
TEST(Phaser, CreationValuesAreHeldToTheirRanges)
{
    RecordModule phaser(create_phaser, long_line(44100, 0.0f, 3.0f, -1.0f, 2.0f));
    ASSERT_TRUE(phaser.made());
    EXPECT_EQ(phaser.saved(""), " on_off 1\n modulation 0\n depth 1\n inverter 0\n feedback 0.992188\n"
                                " frequency 32\n sync_index 0\n speed 60\n external_lfo 1\n");
    phaser.fill(1, 0.5f);
    expect_clean(phaser.run(1, 44100));
}

// With the modulation at 0 the corner stands at the frequency: the level of a sine follows the all-pass
// formula, with and without feedback, at either rate.
TEST(Phaser, StaticResponseFollowsTheAllPassChain)
{
    struct Case
    {
        int rate;
        float centre;
        float fb;
        float d;
        double probe;
    };
    const Case cases[] = {
        {44100, 500.0f, 0.0f, 0.0f, 700.0},   {44100, 500.0f, 0.0f, 1.0f, 700.0},
        {44100, 500.0f, 0.0f, 0.5f, 300.0},   {44100, 500.0f, 0.0f, 0.5f, 1200.0},
        {96000, 1000.0f, 0.0f, 0.5f, 900.0},  {44100, 800.0f, 0.7f, 0.5f, 800.0},
        {96000, 2000.0f, 0.9f, 0.5f, 3000.0}, {44100, 120.0f, 0.5f, 0.503937f, 200.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, centre " << c.centre << ", fb " << c.fb
                                        << ", depth " << c.d << ", probe " << c.probe);
        RecordModule phaser(create_phaser, long_line(c.rate, c.centre, c.fb, 0.0f, c.d));
        const double expected = phaser_gain(c.rate, c.centre, c.fb, c.d, c.probe);
        EXPECT_NEAR(sine_level(phaser, 1, c.rate, c.probe), expected, 0.01 * expected + 1e-3);
    }
}

// The phaser's notches: depth 0.5 cancels where the chain turns the phase by 180 degrees.
TEST(Phaser, DepthHalfCancelsAtTheNotch)
{
    for (int rate : {44100, 96000})
    {
        RecordModule phaser(create_phaser, long_line(rate, 1000.0f, 0.0f, 0.0f, 0.5f));
        // Each section turns the phase by 45 degrees where tan(w/2) = ((1 - u)/(1 + u)) tan(pi/8), with
        // (1 - u)/(1 + u) = t.
        const double t = rate / 8000.0;
        const double notch = rate / phaser_pi * std::atan(std::tan(phaser_pi / 8.0) / t);
        EXPECT_LT(sine_level(phaser, 1, rate, notch), 0.01f) << notch;
        EXPECT_NEAR(phaser_gain(rate, 1000.0, 0.0, 0.5, notch), 0.0, 1e-6);
    }
}

// External modulation: the corner moves by 2^(L x modulation) octaves, the other way with the inverter.
TEST(Phaser, ExternalModulationAndInverterMoveTheCorner)
{
    struct Case
    {
        float level;
        int invert;
        double factor;
    };
    for (const Case& c :
         {Case{0.5f, 0, std::sqrt(2.0)}, Case{0.5f, 1, 1.0 / std::sqrt(2.0)}, Case{-1.0f, 0, 0.5}})
    {
        SCOPED_TRACE(testing::Message() << c.level << " " << c.invert);
        RecordModule phaser(create_phaser, long_line(44100, 1000.0f, 0.0f, 1.0f, 0.5f));
        phaser.setValue(inverter, static_cast<float>(c.invert));
        phaser.fill(2, c.level);
        const double probe = 1500.0;
        const double expected = phaser_gain(44100, 1000.0 * c.factor, 0.0, 0.5, probe);
        EXPECT_NEAR(sine_level(phaser, 1, 44100, probe), expected, 0.01);
    }
}

// Modulation 0 holds the coefficient whatever the LFO does.
TEST(Phaser, NoModulationHoldsTheCorner)
{
    RecordModule swept(create_phaser, long_line(44100, 700.0f, 0.3f, 0.0f, 0.5f));
    swept.setValue(external_lfo, 0.0f);
    swept.setValue(speed, 300.0f);
    const double expected = phaser_gain(44100, 700.0, 0.3, 0.5, 500.0);
    EXPECT_NEAR(sine_level(swept, 1, 44100, 500.0, 1.0f, 2.0), expected, 0.01 * expected + 1e-3);
}

// The internal triangle sweeps once per beat: the level of a probe sine repeats with the beat.
TEST(Phaser, LfoCyclesOncePerBeat)
{
    struct Case
    {
        int rate;
        int chunk;
    };
    for (const Case& c : {Case{44100, 225}, Case{96000, 240}})
    {
        RecordModule phaser(create_phaser, long_line(c.rate, 1000.0f, 0.0f, 2.0f, 0.5f));
        phaser.setValue(external_lfo, 0.0f);
        phaser.setValue(speed, 120.0f);
        const int period = c.rate / 2;
        std::vector<float> levels;
        long n = 0;
        for (int done = 0; done < 3 * period; done += c.chunk)
        {
            for (int i = 0; i < c.chunk; ++i, ++n)
                phaser.in(1)[i] =
                    static_cast<float>(std::sin(2.0 * phaser_pi * 1000.0 * static_cast<double>(n) / c.rate));
            phaser.process(c.chunk);
            float peak = 0.0f;
            for (int i = 0; i < c.chunk; ++i)
                peak = std::max(peak, std::fabs(phaser.out(1)[i]));
            levels.push_back(peak);
        }
        const size_t per = static_cast<size_t>(period / c.chunk);
        const auto worst_difference = [&](size_t shift)
        {
            float worst = 0.0f;
            for (size_t k = per; k < 2 * per; ++k)
                worst = std::max(worst, std::fabs(levels[k] - levels[k + shift]));
            return worst;
        };
        EXPECT_LT(worst_difference(per), 0.03f) << c.rate;
        EXPECT_GT(worst_difference(per / 3), 0.2f) << c.rate;
    }
}

// Depth 0 passes the input unchanged.
TEST(Phaser, DepthZeroPassesTheInput)
{
    RecordModule phaser(create_phaser, long_line(44100, 500.0f, 0.5f, 2.0f, 0.0f));
    std::vector<float> x(1024);
    for (int i = 0; i < 1024; ++i)
        x[i] = static_cast<float>(std::sin(0.05 * i));
    phaser.feed(1, x);
    phaser.process(1024);
    for (int i = 0; i < 1024; ++i)
        ASSERT_NEAR(phaser.out(1)[i], x[i], 1e-6f) << i;
}

// A frequency change glides over 1000 samples; an exported module reports the whole-hertz value as id 5,
// which get-parameter answers.
TEST(Phaser, FrequencyChangeGlidesAndIsReported)
{
    RecordModule phaser(create_phaser, long_line(44100, 500.0f, 0.0f, 0.0f, 0.5f));
    phaser.exportRecord();
    phaser.setValue(frequency, 2000.5f);
    const std::vector<RecordedReport> reports = phaser.sink.under(shown_frequency);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].integer, 2000);
    t_message answer{};
    ASSERT_TRUE(phaser.get(shown_frequency, answer));
    EXPECT_EQ(answer.kind, 1);
    EXPECT_EQ(answer.value.integer, 2000);
    // Asking for id 1 reports id 5 first.
    phaser.sink.clear();
    ASSERT_TRUE(phaser.get(frequency, answer));
    EXPECT_EQ(phaser.sink.under(shown_frequency).size(), 1u);
    // After the glide the level is the new corner's.
    const double probe = 1000.0;
    EXPECT_NEAR(sine_level(phaser, 1, 44100, probe), phaser_gain(44100, 2000.0, 0.0, 0.5, probe), 0.01);
}

// Switched off by message the output fades to dry over int(0.1 x rate) samples and is then the input; a
// loaded off bypasses at once.
TEST(Phaser, OnOffFadesOrBypasses)
{
    for (int rate : {44100, 96000})
    {
        RecordModule phaser(create_phaser, long_line(rate, 500.0f, 0.5f, 0.0f, 1.0f));
        phaser.fill(1, 0.25f);
        phaser.run(1, rate / 10);
        phaser.fill(1, -0.5f);
        phaser.setPosition(on_off, 0);
        const int fade = static_cast<int>(0.1f * static_cast<float>(rate));
        const std::vector<float> out = phaser.run(1, fade + 2048);
        EXPECT_NE(out[fade / 2], -0.5f);
        for (size_t i = static_cast<size_t>(fade) + 1024; i < out.size(); ++i)
            ASSERT_EQ(out[i], -0.5f) << i;
    }
    RecordModule phaser(create_phaser, long_line(44100, 500.0f, 0.5f, 0.0f, 1.0f));
    phaser.fill(1, 0.3f);
    phaser.run(1, 2048);
    phaser.load(" on_off 0\n}\n");
    for (float x : phaser.run(1, 64))
        ASSERT_EQ(x, 0.3f);
}

// In a version-1 block a frequency line turns external_lfo back on; a later external_lfo line wins.
TEST(Phaser, VersionOneFrequencyLineTurnsTheExternalLfoOn)
{
    RecordModule plain(create_phaser, long_line(44100, 500.0f, 0.0f, 0.0f, 0.0f));
    plain.load(" external_lfo 0\n frequency 300\n}\n");
    EXPECT_NE(plain.saved("").find(" external_lfo 1\n"), std::string::npos);
    plain.load(" frequency 300\n external_lfo 0\n}\n");
    EXPECT_NE(plain.saved("").find(" external_lfo 0\n"), std::string::npos);
    RecordModule synced(create_sync_phaser, "44100 1024 s");
    synced.load(" external_lfo 0\n frequency 300\n}\n");
    EXPECT_NE(synced.saved("").find(" external_lfo 0\n"), std::string::npos);
}

// Loaded values outside their documented ranges are held there: feedback cannot reach 1.
TEST(Phaser, LoadedValuesAreHeldToTheirRanges)
{
    RecordModule phaser(create_sync_phaser, "44100 1024 s");
    phaser.load(" feedback 4\n frequency 1e9\n modulation 40\n depth -3\n speed 0\n}\n");
    EXPECT_EQ(phaser.saved(""), " on_off 1\n modulation 4\n depth 0\n inverter 0\n feedback 0.992188\n"
                                " frequency 4096\n sync_index 0\n speed 9\n external_lfo 1\n");
    phaser.fill(3, 0.5f);
    expect_clean(phaser.run(1, 44100));
}

TEST(PhaserPreset, LoadsIntoTheMultiEffectPhaserAndRoundTrips)
{
    RecordModule phaser(create_multi_effect_phaser, "44100 1024 550.0 0.5 0.0 0.0 p");
    phaser.load(phaser_preset_text());
    EXPECT_EQ(phaser.saved(""), " on_off 1\n modulation 2\n depth 0.503937\n inverter 1\n feedback 0.5\n"
                                " frequency 120\n sync_index 0\n speed 43\n external_lfo 0\n");
    EXPECT_EQ(saved_after_round_trip(phaser, create_sync_phaser, "44100 1024 p"), phaser.saved());
}

// Synced to pulses on input 1 and with every control moving, the output stays finite and free of denormals.
TEST(Phaser, StaysCleanWhileControlsMove)
{
    RecordModule phaser(create_sync_phaser, "44100 1024 s");
    phaser.load(phaser_preset_text());
    long n = 0;
    for (int block = 0; block < 64; ++block)
    {
        for (int i = 0; i < 1024; ++i, ++n)
        {
            phaser.in(1)[i] = n % 20 == 0 ? 1.0f : 0.0f;
            phaser.in(3)[i] = block < 32 ? static_cast<float>(std::sin(0.03 * n)) : 0.0f;
            phaser.in(4)[i] = static_cast<float>(std::sin(0.001 * n));
        }
        for (int id :
             {on_off, frequency, feedback, modulation, depth, inverter, sync_index, speed, external_lfo})
            phaser.setPosition(id, (block * 41 + id * 7) % 128);
        phaser.process(1024);
        expect_clean(phaser.output(1, 1024));
    }
}

// At the highest feedback, modulation and depth, white noise on the modulation input sweeps the all-passes
// every tenth sample; over 4 s of a 0.5 sine, each variant at each end of the centre's range stays within
// the 1e4 every module's output keeps to. Before, the fed-back chain rose to about 29000.
TEST(Phaser, NoiseSweptAtTheHighestSettingsStaysBounded)
{
    struct Case
    {
        const char* what;
        bool synced;
        int centre_position;
        int inverted;
    };
    const Case cases[] = {{"plain, top", false, 127, 0},
                          {"plain, bottom, inverted", false, 0, 1},
                          {"synced, top", true, 127, 0},
                          {"synced, middle, inverted", true, 64, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RecordModule phaser(c.synced ? create_sync_phaser : create_phaser,
                            c.synced ? "44100 1024 s" : long_line(44100, 500.0f, 0.0f, 0.0f, 0.0f));
        for (int id : {feedback, modulation, depth})
            phaser.setPosition(id, 127);
        phaser.setPosition(frequency, c.centre_position);
        phaser.setPosition(inverter, c.inverted);
        phaser.setPosition(external_lfo, 1);
        const int audio = c.synced ? 3 : 1;
        const int sweep = c.synced ? 4 : 2;
        uint32_t seed = 7u;
        long n = 0;
        float peak = 0.0f;
        for (int block = 0; block < 4 * 44100 / 1024; ++block)
        {
            for (int i = 0; i < 1024; ++i, ++n)
            {
                seed = seed * 1664525u + 1013904223u;
                phaser.in(sweep)[i] = static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
                phaser.in(audio)[i] = static_cast<float>(0.5 * std::sin(0.05 * n));
            }
            phaser.process(1024);
            for (float sample : phaser.output(1, 1024))
                peak = std::isfinite(sample) ? std::max(peak, std::fabs(sample)) : INFINITY;
        }
        EXPECT_LE(peak, 1e4f);
    }
}

// Depth 1 with no feedback plays the all-pass chain alone: an impulse comes out first as u^4, u = (1 - t)/
// (1 + t), t = rate / (8 x frequency), and the chain keeps the impulse's energy.
TEST(Phaser, ImpulseThroughTheChainKeepsItsEnergy)
{
    struct Case
    {
        int rate;
        float centre;
    };
    for (const Case& c : {Case{44100, 500.0f}, Case{96000, 500.0f}, Case{44100, 3000.0f}, Case{96000, 40.0f}})
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.centre);
        RecordModule phaser(create_phaser, long_line(c.rate, c.centre, 0.0f, 0.0f, 1.0f));
        std::vector<float> x(1024, 0.0f);
        x[0] = 1.0f;
        phaser.feed(1, x);
        const std::vector<float> first = phaser.run(1, 1024);
        phaser.fill(1, 0.0f);
        std::vector<float> out = first;
        const std::vector<float> rest = phaser.run(1, 2 * c.rate);
        out.insert(out.end(), rest.begin(), rest.end());
        const double t = c.rate / (8.0 * c.centre);
        const double u = (1.0 - t) / (1.0 + t);
        EXPECT_NEAR(out[0], std::pow(u, 4.0), 1e-5);
        EXPECT_NEAR(out[1], 4.0 * std::pow(u, 3.0) * (1.0 - u * u), 1e-4);
        double energy = 0.0;
        for (float y : out)
            energy += static_cast<double>(y) * y;
        EXPECT_NEAR(energy, 1.0, 1e-3);
        expect_clean(out);
    }
}
