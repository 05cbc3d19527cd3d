#include "modules/analog_filters/second_order.h"

#include "filter_response.h"
#include "full_scale_noise.h"
#include "record_module_fixture.h"
#include "ringing_reach.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
std::string line(double frequency, double resonance)
{
    return "44100 256 " + std::to_string(frequency) + " " + std::to_string(resonance) + " f";
}

struct ResponseCase
{
    const char* type;
    ModuleCreator creator;
    // The whole filter's response from its sections.
    std::function<std::complex<double>(const PolePair&, double f)> response;
    bool creation_damping; // the fourth field is a damping, not a resonance
};

const ResponseCase response_cases[] = {
    {"lowpass2", create_lowpass2,
     [](const PolePair& p, double f) { return low_pass_section(p, f, test_rate); }, false},
    {"vlowpass2", create_vlowpass2,
     [](const PolePair& p, double f) { return low_pass_section(p, f, test_rate); }, false},
    {"vhighpass2", create_vhighpass2,
     [](const PolePair& p, double f) { return 1.0 - low_pass_section(p, f, test_rate); }, false},
    {"vlowpass4", create_vlowpass4,
     [](const PolePair& p, double f)
     {
         const std::complex<double> h = low_pass_section(p, f, test_rate);
         return h * h;
     },
     false},
    {"bandpass2", create_bandpass2,
     [](const PolePair& p, double f)
     {
         const std::complex<double> h = band_pass_section(p, f, test_rate);
         return h * h;
     },
     false},
    {"vbandpass2", create_vbandpass2,
     [](const PolePair& p, double f) { return band_pass_section(p, f, test_rate); }, false},
    {"sbandpass2", create_sbandpass2,
     [](const PolePair& p, double f) { return band_pass_section(p, f, test_rate); }, true},
};

} // namespace

// Each type against its sections' transfer function, at frequencies below, at and above its cutoff.
TEST(SecondOrder, GainsFollowTheResonatorAtKnownFrequencies)
{
    for (const ResponseCase& c : response_cases)
        for (double resonance : {1.0, 10.0})
            for (double f : {100.0, 1000.0, 2000.0, 8000.0})
            {
                SCOPED_TRACE(std::string(c.type) + " R " + std::to_string(resonance) + " f " +
                             std::to_string(f));
                const double cutoff = 1000.0;
                const double zeta = c.creation_damping ? 0.3 : resonance_damping(resonance);
                RecordModule m(c.creator, line(cutoff, c.creation_damping ? 0.3 : resonance), 256);
                ASSERT_TRUE(m.made());
                const PolePair p = pole_pair(2.0 * pi * cutoff / test_rate, zeta);
                const double expected = std::abs(c.response(p, f));
                EXPECT_NEAR(measured_gain(m, f), expected, 2e-3 + 1e-3 * expected);
            }
}

// A reference lowpass2 written from the difference equation, its coefficients recomputed at every 12th
// sample while a glide of 100 equal steps runs, against the record after a cutoff message.
TEST(SecondOrder, CutoffGlidesOverOneHundredUpdatesOfTwelveSamples)
{
    RecordModule m(create_lowpass2, line(500, 1), 64);
    const double zeta = resonance_damping(1);
    const double from = 2.0 * pi * 500 / test_rate;
    const int lead = 30; // samples before the message
    std::vector<float> input(1500);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = static_cast<float>(std::sin(0.37 * static_cast<double>(n)) + 0.5 * std::sin(0.05 * n));
    const int v = 90;
    const double to = 2.0 * pi * 16.0 * std::pow(2.0, 10.0 * v / 127.0) / test_rate;

    double omega = from;
    int steps = 0;
    PolePair p = pole_pair(omega, zeta);
    double x1 = 0, y1 = 0, y2 = 0;
    int moved_updates = 0;
    std::vector<double> expected;
    for (int n = 0; n < static_cast<int>(input.size()); ++n)
    {
        if (n == lead)
            steps = 100;
        if (n % 12 == 11 && steps > 0)
        {
            omega = steps == 1 ? to : omega + (to - from) / 100.0;
            --steps;
            ++moved_updates;
            p = pole_pair(omega, zeta);
        }
        const double y = p.gain_lp * x1 - p.b1 * y1 - p.b2 * y2;
        y2 = y1;
        y1 = y;
        x1 = input[static_cast<size_t>(n)];
        expected.push_back(y);
    }
    EXPECT_EQ(moved_updates, 100);

    std::vector<float> heard;
    auto play = [&](size_t from, size_t to)
    {
        for (size_t start = from; start < to; start += 64)
        {
            const size_t n = std::min<size_t>(64, to - start);
            m.feed(1, std::vector<float>(input.begin() + static_cast<long>(start),
                                         input.begin() + static_cast<long>(start + n)));
            m.process(static_cast<int>(n));
            heard.insert(heard.end(), m.out(1), m.out(1) + n);
        }
    };
    play(0, lead);
    m.setPosition(1, v);
    play(lead, input.size());
    ASSERT_EQ(heard.size(), expected.size());
    for (size_t n = 0; n < heard.size(); ++n)
        ASSERT_NEAR(heard[n], expected[n], 1e-4) << "sample " << n;
}

// The same glide seen through the sample-by-sample handler, and the damping glide with it.
TEST(SecondOrder, PerSampleHandlersRunTheBlockSchedule)
{
    for (ModuleCreator creator : {create_lowpass2, create_vlowpass2, create_vhighpass2, create_vlowpass4})
    {
        RecordModule block(creator, line(800, 2), 256);
        RecordModule single(creator, line(800, 2), 256);
        for (const RecordModule* m : {&block, &single})
        {
            m->setPosition(1, 70);
            m->setPosition(2, 100);
        }
        std::vector<float> input(256);
        for (size_t n = 0; n < input.size(); ++n)
            input[n] = static_cast<float>(std::sin(0.21 * static_cast<double>(n)));
        for (int round = 0; round < 6; ++round)
        {
            block.feed(1, input);
            block.process(256);
            for (size_t n = 0; n < input.size(); ++n)
            {
                single.in(1)[0] = input[n];
                single.record()->tick(single.record());
                ASSERT_FLOAT_EQ(single.out(1)[0], block.out(1)[n]) << "round " << round << " sample " << n;
            }
        }
    }
}

TEST(SecondOrder, RepeatedTargetsStartNoGlideAndNewOnesRestartIt)
{
    auto twin = [] { return std::make_unique<RecordModule>(create_lowpass2, line(500, 1), 100); };
    auto a = twin(), b = twin(), c = twin(), d = twin();
    std::vector<float> input(100);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = static_cast<float>(std::sin(0.45 * static_cast<double>(n)));
    for (auto* m : {a.get(), b.get(), c.get(), d.get()})
    {
        m->feed(1, input);
        m->setPosition(1, 90);
    }
    auto run = [](RecordModule& m, int frames) { return m.run(1, frames); };
    // Once the glide has ended, the same target again starts none.
    run(*a, 1300);
    run(*b, 1300);
    a->setPosition(1, 90);
    EXPECT_EQ(run(*a, 300), run(*b, 300));
    // During a glide it starts a new one of 100 updates from where the cutoff stands.
    run(*c, 600);
    run(*d, 600);
    c->setPosition(1, 90);
    const std::vector<float> restarted = run(*c, 700);
    const std::vector<float> finished = run(*d, 700);
    EXPECT_GT(std::fabs(restarted.back() - finished.back()), 1e-4);
    const std::vector<float> later = run(*c, 700);
    const std::vector<float> steady = run(*d, 700);
    EXPECT_NEAR(later.back(), steady.back(), 1e-5);
}

TEST(SecondOrder, ModulationMovesTheCutoffByOctavesPerVolt)
{
    // d1 = 1 and 1 V double the cutoff from the first update on.
    RecordModule modulated(create_vlowpass2, line(500, 1), 256);
    modulated.load("modulation1 1 }");
    RecordModule doubled(create_vlowpass2, line(1000, 1), 256);
    modulated.fill(2, 1.0f);
    std::vector<float> input(256, 0.0f);
    for (size_t n = 12; n < input.size(); ++n)
        input[n] = static_cast<float>(std::sin(0.3 * static_cast<double>(n)));
    for (const RecordModule* m : {&modulated, &doubled})
        m->feed(1, input);
    modulated.process(256);
    doubled.process(256);
    for (int n = 0; n < 256; ++n)
        ASSERT_NEAR(modulated.out(1)[n], doubled.out(1)[n], 1e-5) << n;

    // 10 V at the deepest setting stops at 0.9π.
    RecordModule stopped(create_vlowpass2, line(500, 1), 256);
    stopped.setPosition(3, 127);
    stopped.fill(2, 10.0f);
    RecordModule top(create_vlowpass2, line(0.45 * test_rate, 1), 256);
    for (const RecordModule* m : {&stopped, &top})
    {
        m->feed(1, input);
        m->process(256);
    }
    for (int n = 0; n < 256; ++n)
        ASSERT_NEAR(stopped.out(1)[n], top.out(1)[n], 1e-4) << n;
}

TEST(SecondOrder, DepthsAndInverterAnswerAsTheyWereSet)
{
    RecordModule m(create_vlowpass2, line(500, 1), 256);
    t_message answer{};
    m.setPosition(5, 1);
    m.setPosition(4, 127);
    ASSERT_TRUE(m.get(4, answer));
    EXPECT_EQ(answer.value.integer, 127);
    ASSERT_TRUE(m.get(5, answer));
    EXPECT_EQ(answer.value.integer, 1);
    EXPECT_NE(m.saved().find(" modulation2  -4.88"), std::string::npos);
    m.setPosition(3, 64);
    ASSERT_TRUE(m.get(3, answer));
    EXPECT_EQ(answer.value.integer, 64);
    m.setPosition(5, 0);
    EXPECT_NE(m.saved().find(" modulation2  4.88"), std::string::npos);
    for (int v : {0, 30, 64, 127})
    {
        m.setPosition(1, v);
        m.setPosition(2, v);
        ASSERT_TRUE(m.get(1, answer));
        EXPECT_EQ(answer.value.integer, v);
        ASSERT_TRUE(m.get(2, answer));
        EXPECT_EQ(answer.value.integer, v);
    }
    RecordModule lp(create_lowpass2, line(500, 1), 256);
    EXPECT_FALSE(lp.get(3, answer));
}

TEST(SecondOrder, InverterLinesApplyInTextOrder)
{
    RecordModule first(create_vlowpass4, line(500, 1), 256);
    first.load("inv -1 modulation2 0.5 }");
    EXPECT_NE(first.saved().find(" modulation2  0.5\n"), std::string::npos);
    EXPECT_NE(first.saved().find(" inv          -1\n"), std::string::npos);
    RecordModule second(create_vlowpass4, line(500, 1), 256);
    second.load("modulation2 0.5 inv -1 }");
    EXPECT_NE(second.saved().find(" modulation2  -0.5\n"), std::string::npos);
}

TEST(SecondOrder, PatchTextKeysAndReports)
{
    RecordModule v(create_vbandpass2, line(500, 1), 256);
    EXPECT_EQ(v.saved(""), " cutoff       0.0113379\n"
                           " resonance    0.97032\n"
                           " mod1         0\n"
                           " mod2         0\n"
                           " inv          1\n");
    RecordModule lp(create_lowpass2, line(500, 1), 256);
    EXPECT_EQ(lp.saved(""), " cutoff       500\n resonance    0.97032\n");
    EXPECT_EQ(saved_after_round_trip(v, create_vbandpass2, line(3000, 20)), v.saved());

    // The centre travels as a fraction of the rate.
    RecordModule slow(create_bandpass2, "22050 256 100 1 b", 256);
    slow.load("cutoff 0.0113379 resonance 0.5 }");
    t_message answer{};
    ASSERT_TRUE(slow.get(1, answer));
    EXPECT_EQ(answer.value.integer,
              static_cast<int>(
                  std::log(22050 * 2 * pi * 0.0113379 * 0.009947183943243459) * 18.322227019289834 + 0.5));
    EXPECT_NE(slow.saved().find(" cutoff       0.0113379\n"), std::string::npos);

    v.exportRecord();
    v.sink.clear();
    v.load("mod1 0.25 }");
    EXPECT_EQ(v.sink.ids(), std::vector<int>({1, 2, 3, 4, 5}));
    lp.exportRecord();
    lp.sink.clear();
    lp.load("}");
    EXPECT_EQ(lp.sink.ids(), std::vector<int>({1, 2}));
}

TEST(SecondOrder, BandPassBlocksSettleToZeroAtConstantInput)
{
    RecordModule b(create_bandpass2, line(500, 1), 256);
    b.fill(1, 1.0f);
    const std::vector<float> heard = b.run(1, 44100);
    EXPECT_NEAR(heard.back(), 0.0f, 1e-6);
}

TEST(SecondOrder, StaticBandPassIgnoresMessagesAndAnswersItsCreation)
{
    RecordModule s(create_sbandpass2, line(500, 0.3), 256);
    const double before = measured_gain(s, 500);
    s.setPosition(1, 10);
    s.setPosition(2, 120);
    EXPECT_NEAR(measured_gain(s, 500), before, 1e-6);
    t_message answer{};
    ASSERT_TRUE(s.get(1, answer));
    EXPECT_EQ(answer.value.integer, static_cast<int>(std::log(500 / 16.0) * 18.322227019289834 + 0.5));
    ASSERT_TRUE(s.get(2, answer));
    EXPECT_EQ(answer.value.integer, static_cast<int>((1 - std::sqrt((0.3 - 0.0001) * 1.010101)) * 127));
    EXPECT_EQ(s.saved(), "");
}

// A damping of 1 or more has no pole angle; such values are held at 0.9901, so the registry's default line
// for the static band-pass (damping 1) sounds as the most damped band-pass the scale gives.
TEST(SecondOrder, DampingsOfOneOrMoreAreHeldBelowOne)
{
    RecordModule def(create_sbandpass2, line(500, 1), 256);
    const double expected =
        std::abs(band_pass_section(pole_pair(2 * pi * 500 / test_rate, 0.9901), 500, test_rate));
    EXPECT_NEAR(measured_gain(def, 500), expected, 1e-3);
    EXPECT_GT(expected, 0.01);

    RecordModule loaded(create_lowpass2, line(500, 1), 256);
    loaded.load("resonance 7 }");
    RecordModule negative(create_vlowpass2, line(500, -40), 256);
    RecordModule far(create_bandpass2, line(500, 1), 256);
    far.setPosition(2, -400);
    RecordModule backwards(create_vlowpass4, line(-5000, 1), 256);
    for (const RecordModule* m : {&loaded, &negative, &far, &backwards})
    {
        m->fill(1, 0.7f);
        m->in(1)[0] = -1.0f;
        EXPECT_TRUE(all_clean(m->run(1, 30000)));
    }
}

namespace
{

// Every message at position 127 and white noise of `level` on every input, the modulation inputs included,
// for `frames` samples; answers the largest output magnitude (infinity for a non-finite sample), and counts
// the samples after the first update that are exactly 0 (a section cut back to rest) into `zeroed`.
float peak_with_every_control_at_top(const RecordModule& m, int frames, float level = 1.0f,
                                     int* zeroed = nullptr)
{
    for (int id = 1; id <= 5; ++id)
        m.setPosition(id, 127);
    FullScaleNoise noise;
    float peak = 0.0f;
    for (int done = 0; done < frames; done += m.block())
    {
        for (int port = 1; port <= m.record()->input_count; ++port)
            for (int n = 0; n < m.block(); ++n)
                m.in(port)[n] = level * noise.next();
        m.process(m.block());
        for (int n = 0; n < m.block(); ++n)
        {
            peak = std::fmax(peak, std::isfinite(m.out(1)[n]) ? std::fabs(m.out(1)[n])
                                                               : std::numeric_limits<float>::infinity());
            if (zeroed != nullptr && done + n >= 12 && m.out(1)[n] == 0.0f)
                ++*zeroed;
        }
    }
    return peak;
}
} // namespace

// At the lowest damping, with the cutoff thrown between its extremes by the noise at every update, the
// ringing is pumped past anything a steady setting gives, and is held within four times the loudest a
// steady legal setting rings (worked out from the sections' recursion), going on at that level rather than
// dropping to rest. The next note starts as a fresh filter does.
TEST(SecondOrder, ModulatedRingingAtTheLowestDampingStaysBounded)
{
    const struct
    {
        const char* type;
        ModuleCreator creator;
        bool band_pass;
        int sections;
        float input_through; // the high-pass adds its input
    } cases[] = {
        {"vlowpass2", create_vlowpass2, false, 1, 0.0f},   {"vhighpass2", create_vhighpass2, false, 1, 1.0f},
        {"vlowpass4", create_vlowpass4, false, 2, 0.0f},   {"vbandpass2", create_vbandpass2, true, 1, 0.0f},
        {"bandpass2", create_bandpass2, true, 2, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        RecordModule driven(c.creator, line(1000, 1), 256);
        ASSERT_TRUE(driven.made());
        const double loudest = ringing_reach::loudest_filter_ringing(c.band_pass, c.sections);
        int zeroed = 0;
        EXPECT_LE(peak_with_every_control_at_top(driven, 16384, 1.0f, &zeroed), 4.0 * loudest + c.input_through);
        EXPECT_EQ(zeroed, 0);

        // The same settings reached in silence, at the same point of the update schedule.
        RecordModule fresh(c.creator, line(1000, 1), 256);
        peak_with_every_control_at_top(fresh, 16384, 0.0f);
        // One update in silence, so that the last noise on the modulation inputs is gone from the
        // coefficients, then the next note.
        for (const RecordModule* m : {&driven, &fresh})
        {
            for (int port = 1; port <= m->record()->input_count; ++port)
                m->fill(port, 0.0f);
            m->run(1, 12);
            m->record()->reset(m->record());
        }
        driven.in(1)[0] = fresh.in(1)[0] = 1.0f;
        const std::vector<float> heard = driven.run(1, 256);
        const std::vector<float> expected = fresh.run(1, 256);
        EXPECT_EQ(heard, expected);
    }
}

// The guard leaves legal ringing alone: a full-scale sine held at the resonance of an 8 kHz low-pass at the
// lowest damping rings up to the section's gain at that frequency, about 5600, as the difference equation
// gives it.
TEST(SecondOrder, FullScaleSineAtTheLowestDampingRingsUntouched)
{
    const double cutoff = 8000.0;
    const double zeta = resonance_damping(50.001);
    RecordModule m(create_vlowpass2, line(cutoff, 50.001), 256);
    ASSERT_TRUE(m.made());
    const PolePair p = pole_pair(2.0 * pi * cutoff / test_rate, zeta);
    const int frames = 88200;
    double x1 = 0.0, y1 = 0.0, y2 = 0.0, expected_peak = 0.0;
    float heard_peak = 0.0f;
    for (int start = 0; start < frames; start += m.block())
    {
        for (int n = 0; n < m.block(); ++n)
        {
            const double x = std::sin(2.0 * pi * cutoff * (start + n) / test_rate);
            m.in(1)[n] = static_cast<float>(x);
            m.in(2)[n] = m.in(3)[n] = 0.0f;
            const double y = p.gain_lp * x1 - p.b1 * y1 - p.b2 * y2;
            y2 = y1;
            y1 = y;
            x1 = x;
            expected_peak = std::fmax(expected_peak, std::fabs(y));
        }
        m.process(m.block());
        for (int n = 0; n < m.block(); ++n)
            heard_peak = std::fmax(heard_peak, std::fabs(m.out(1)[n]));
    }
    EXPECT_GT(expected_peak, 5000.0);
    EXPECT_NEAR(heard_peak, expected_peak, 0.02 * expected_peak);
}
