/*
 * Drives the mallet module with a trigger and held control inputs, and checks when its pulses
 * start, how they are shaped and how its parameters are stored. A case fills an Inputs, play runs
 * it through the module block by block, and onsets, peak_at or a sample-by-sample comparison with
 * pulse judges the result. The module keeps its state between calls of play, so a second call goes
 * on where the first stopped. The later cases leave the sound aside and set parameters by message
 * or patch text, then read them back.
 */
#include "modules/modal/mallet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "modal_test_support.h"
#include "modular/records/message.h"
#include "record_module_fixture.h"

using namespace modal_test;

namespace
{
constexpr double mallet_rate = 44100.0;
// Above it a sample belongs to a pulse; the offsets between pulses stay far below.
constexpr float pulse_level = 1e-9f;

// One run's input: the trigger sample by sample, and one value for each of the other three ports,
// held for the whole run. The trigger's length also sets how many samples play runs.
struct Inputs
{
    std::vector<float> trigger;
    float stiffness = 0.0f;
    float inverse = 0.0f;
    float strength = 0.0f;
};

// Cuts the run into pieces of at most one block. The output is copied after each process call
// because the next block reuses the same port buffers. A trigger of 5000 samples with blocks of
// 512 gives nine full blocks and one of 392.
std::vector<float> play(RecordModule& m, const Inputs& inputs)
{
    std::vector<float> heard;
    const int frames = static_cast<int>(inputs.trigger.size());
    int done = 0;
    while (done < frames)
    {
        const int n = std::min(frames - done, m.block());
        std::copy(inputs.trigger.begin() + done, inputs.trigger.begin() + done + n, m.in(1));
        std::fill(m.in(2), m.in(2) + n, inputs.stiffness);
        std::fill(m.in(3), m.in(3) + n, inputs.inverse);
        std::fill(m.in(4), m.in(4) + n, inputs.strength);
        m.process(n);
        heard.insert(heard.end(), m.out(1), m.out(1) + n);
        done += n;
    }
    return heard;
}

// The samples at which pulses start.
std::vector<int> onsets(const std::vector<float>& heard)
{
    std::vector<int> found;
    for (size_t n = 0; n < heard.size(); ++n)
        if (heard[n] > pulse_level && (n == 0 || heard[n - 1] <= pulse_level))
            found.push_back(static_cast<int>(n));
    return found;
}

// The pulse of a strike from rest with corner F rad/sample: four one-pole stages, the last two 27 times
// wider.
std::vector<double> pulse(double corner, double strength, int length)
{
    // The poles of the first two stages lie at -c = 1 / (corner + 1). With b1 squared as their
    // joint gain, the samples of the whole pulse add up to strength / corner, so a softer mallet
    // pushes for longer and delivers more in total.
    const double c = -1.0 / (corner + 1.0);
    const double b1 = std::sqrt(corner) / (corner + 1.0);
    const double g = 27.0 * corner;
    // f equals 1 + h, which gives each of the last two stages a gain of 1 at zero frequency: they
    // round the pulse's edge without changing its sum.
    const double f = g / (g + 1.0);
    const double h = -1.0 / (g + 1.0);
    std::vector<double> out(length);
    double s1 = strength * b1, s2 = 0, s3 = 0, s4 = 0;
    for (int n = 0; n < length; ++n)
    {
        // The strike is a single impulse already put into s1, so sample 0 must not decay it; from
        // sample 1 on the first stage only falls.
        if (n > 0)
            s1 = -c * s1;
        s2 = b1 * s1 - c * s2;
        s3 = f * s2 - h * s3;
        s4 = f * s3 - h * s4;
        out[n] = s4;
    }
    return out;
}

// Gives the distance from the sample at from, not the index in heard. The two agree only when from
// is 0.
int peak_at(const std::vector<float>& heard, int from)
{
    return static_cast<int>(std::max_element(heard.begin() + from, heard.end()) - heard.begin()) - from;
}
} // namespace

TEST(Mallet, TheStrikeWaitsOneHundredElevenSamplesHalvedPerVolt)
{
    struct Case
    {
        float stiffness_input;
        int delay;
    };
    // The wait is 111 samples divided by 2 to the input's volts, cut to a whole number: 55.5 gives
    // 55, 27.75 gives 27, and at 7 volts 111 / 128 gives 0. That is why other cases hold 7 volts
    // when they want the pulse to start on the trigger's own sample.
    for (const Case& c : {Case{0.0f, 111}, Case{1.0f, 55}, Case{2.0f, 27}, Case{7.0f, 0}, Case{12.0f, 0}})
    {
        RecordModule m(create_mallet, "44100 1024 500 1 m");
        ASSERT_TRUE(m.made());
        Inputs inputs{gate(400, {10}, 300), c.stiffness_input, 0.0f, 0.0f};
        EXPECT_EQ(onsets(play(m, inputs)), std::vector<int>{10 + c.delay}) << c.stiffness_input;
    }
}

TEST(Mallet, AHeldTriggerStrikesOnceAndANewRiseAgain)
{
    RecordModule m(create_mallet, "44100 1024 500 1 m");
    ASSERT_TRUE(m.made());
    // The first trigger is high from sample 0, so a module that has seen no low sample yet must
    // still take it as a rise. It falls at 5000, long after the pulse has sunk below pulse_level,
    // and the rise at 6000 then shows as an onset of its own.
    const std::vector<int> heard = onsets(play(m, {gate(12000, {0, 6000}, 5000), 7.0f, 0.0f, 0.0f}));
    EXPECT_EQ(heard, (std::vector<int>{0, 6000}));
}

TEST(Mallet, ARiseWhileWaitingRestartsTheDelay)
{
    RecordModule m(create_mallet, "44100 1024 500 1 m");
    ASSERT_TRUE(m.made());
    // The first wait would end at sample 111, after the second rise at 50. Only 161 may appear:
    // the second rise replaces the pending strike and does not queue behind it.
    EXPECT_EQ(onsets(play(m, {gate(600, {0, 50}, 20), 0.0f, 0.0f, 0.0f})), std::vector<int>{50 + 111});
}

TEST(Mallet, TheTrigMessageStrikesOnceInTheNextBlockEvenWithTheTriggerHigh)
{
    RecordModule m(create_mallet, "44100 1024 500 1 m", 512);
    ASSERT_TRUE(m.made());
    // Uses up the strike that the rising trigger causes and lets it die away. The trigger is still
    // high in the next run, so no new rise can explain a pulse there.
    play(m, {std::vector<float>(5000, 1.0f), 7.0f, 0.0f, 0.0f});
    m.setPosition(3, 1);
    const std::vector<float> heard = play(m, {std::vector<float>(5000, 1.0f), 7.0f, 0.0f, 0.0f});
    EXPECT_EQ(onsets(heard), std::vector<int>{0});
    // A zero value asks for nothing.
    m.setPosition(3, 0);
    EXPECT_TRUE(onsets(play(m, {std::vector<float>(512, 1.0f), 7.0f, 0.0f, 0.0f})).empty());
}

// The pulse follows the stages' recursion with its corner at the stiffness, shifted an octave per volt of
// stiffness modulation (times its depth) and back per volt of inverse modulation.
TEST(Mallet, ThePulseIsTheFourStageResponseAtTheStrikeCorner)
{
    struct Case
    {
        const char* body;
        float stiffness_input;
        float inverse_input;
        float strength_input;
        double corner_hz;
        double strength;
    };
    // Seven volts of stiffness remove the wait in every row, which lines heard up with expected
    // from sample 0. With mod1 at 0 they leave the corner alone; with mod1 at 1 they multiply it
    // by 2^7 = 128. Two volts of inverse at depth 1 bring 800 Hz down to 200, and one volt at mod3
    // 1 takes the strength from 0.5 to 1.
    const Case cases[] = {
        {"cutoff 500 strength 1 mod1 0 mod2 0 mod3 0 }", 7.0f, 0.0f, 0.0f, 500.0, 1.0},
        {"cutoff 500 strength 1 mod1 1 mod2 0 mod3 0 }", 7.0f, 0.0f, 0.0f, 500.0 * 128.0, 1.0},
        {"cutoff 800 strength 1 mod1 0 mod2 1 mod3 0 }", 7.0f, 2.0f, 0.0f, 200.0, 1.0},
        {"cutoff 300 strength 0.5 mod1 0 mod2 0 mod3 1 }", 7.0f, 0.0f, 1.0f, 300.0, 1.0},
    };
    for (const Case& c : cases)
    {
        RecordModule m(create_mallet, "44100 1024 500 1 m");
        ASSERT_TRUE(m.made());
        m.load(c.body);
        const std::vector<float> heard =
            play(m, {gate(2000, {0}, 1000), c.stiffness_input, c.inverse_input, c.strength_input});
        const std::vector<double> expected = pulse(2.0 * pi * c.corner_hz / mallet_rate, c.strength, 2000);
        double peak = 0.0;
        for (double v : expected)
            peak = std::max(peak, v);
        for (size_t n = 0; n < expected.size(); ++n)
            ASSERT_NEAR(heard[n], expected[n], 2e-3 * peak) << c.body << " at " << n;
    }
}

TEST(Mallet, HarderMalletsMakeShorterContacts)
{
    std::vector<int> peaks;
    for (const char* line : {"44100 1024 250 1 m", "44100 1024 500 1 m", "44100 1024 1000 1 m"})
    {
        RecordModule m(create_mallet, line);
        ASSERT_TRUE(m.made());
        peaks.push_back(peak_at(play(m, {gate(3000, {0}, 1000), 7.0f, 0.0f, 0.0f}), 0));
    }
    // The peak comes roughly 1 / corner samples after the strike, so doubling the stiffness halves
    // the distance. The margin of 0.2 covers peaks that fall on whole samples.
    EXPECT_NEAR(static_cast<double>(peaks[0]) / peaks[1], 2.0, 0.2);
    EXPECT_NEAR(static_cast<double>(peaks[1]) / peaks[2], 2.0, 0.2);
}

TEST(Mallet, BetweenStrikesTheOutputSettlesTinyAndPositive)
{
    RecordModule m(create_mallet, "44100 1024 500 1 m");
    ASSERT_TRUE(m.made());
    const std::vector<float> heard = play(m, {gate(44100, {100}, 200), 0.0f, 0.0f, 0.0f});
    expect_clean(heard);
    // Each sample after the first must be strictly above zero, so a tail that reaches exactly 0
    // also fails, even though expect_clean would accept it.
    for (size_t n = 1; n < heard.size(); ++n)
        ASSERT_GT(heard[n], 0.0f) << n;
    EXPECT_LT(heard.back(), 1e-15f);
}

TEST(Mallet, ANewSampleRateMovesTheCornerOfTheNextStrike)
{
    RecordModule changed(create_mallet, "44100 1024 500 1 m");
    RecordModule made(create_mallet, "48000 1024 500 1 m");
    ASSERT_TRUE(changed.made() && made.made());
    // The rate changes after creation and before any strike, so the changed module must match one
    // made at 48000 from the outset.
    changed.record()->set_sampling_rate(changed.record(), 48000);
    const Inputs strike{gate(1000, {5}, 500), 7.0f, 0.0f, 0.0f};
    const std::vector<float> a = play(changed, strike);
    const std::vector<float> b = play(made, strike);
    // Compares from the strike's sample on. The margin is a millionth of the pulse's peak; peak_at
    // can serve as an index because it counts from 0 here.
    for (size_t n = 5; n < a.size(); ++n)
        ASSERT_NEAR(a[n], b[n], 1e-6f * b[peak_at(b, 0)]) << n;
}

TEST(Mallet, Qn4IsAFiveHundredHertzMalletWithSquareDepths)
{
    RecordModule m(create_mallet_qn4, "44100 1024 q");
    ASSERT_TRUE(m.made());
    EXPECT_STREQ(m.record()->type_name, "mallet");
    EXPECT_STREQ(m.record()->name, "q");
    m.setPosition(4, 64);
    m.setPosition(5, 127);
    m.setPosition(6, 32);
    const std::string saved = m.saved("");
    // The creation line gives neither stiffness nor strength, so 500 and 1 are this variant's own
    // values. Position 64 is the centre and gives a depth of exactly 1, which (64 / 63.5)^2 would
    // miss.
    const std::string head = " cutoff       500\n"
                             " strength     1\n"
                             " mod1         1\n";
    EXPECT_EQ(saved.substr(0, head.size()), head);
    // (v / 63.5)^2 off the centre.
    EXPECT_NEAR(saved_value(saved, "mod2"), 4.0, 1e-4);
    EXPECT_NEAR(saved_value(saved, "mod3"), (32 / 63.5) * (32 / 63.5), 1e-5);
    t_message answer;
    ASSERT_TRUE(m.get(4, answer));
    EXPECT_EQ(answer.value.integer, 64);
    ASSERT_TRUE(m.get(6, answer));
    EXPECT_NEAR(answer.value.integer, 32, 1);
    EXPECT_EQ(create_mallet_qn4("44100"), nullptr);
}

TEST(Mallet, MessagesReadBackToTheirPositions)
{
    RecordModule m(create_mallet, "44100 1024 500 1 m");
    ASSERT_TRUE(m.made());
    struct Case
    {
        int id;
        int tolerance;
    };
    // Positions 0 and 127 test both ends of each curve. The depths, ids 4 to 6, may come back one
    // step off; the other two must come back exactly.
    for (const Case& c : {Case{1, 0}, Case{2, 0}, Case{4, 1}, Case{5, 1}, Case{6, 1}})
        for (int position : {0, 1, 20, 64, 100, 127})
        {
            m.setPosition(c.id, position);
            t_message answer;
            ASSERT_TRUE(m.get(c.id, answer));
            EXPECT_NEAR(answer.value.integer, position, c.tolerance) << "id " << c.id;
        }
    // A position past the top is held at 127. Ids 3, the strike request, and 7 have nothing to
    // read back.
    m.setPosition(1, 128.0f);
    t_message answer;
    ASSERT_TRUE(m.get(1, answer));
    EXPECT_EQ(answer.value.integer, 127);
    EXPECT_FALSE(m.get(3, answer));
    EXPECT_FALSE(m.get(7, answer));
}

TEST(Mallet, StiffnessMessagesSpanTenHertzToEightKilohertz)
{
    RecordModule m(create_mallet, "44100 1024 500 1 m");
    ASSERT_TRUE(m.made());
    m.setPosition(1, 0);
    EXPECT_NE(m.saved().find(" cutoff       10\n"), std::string::npos);
    m.setPosition(1, 64);
    // 10 * 2^(64/128 * log2 800).
    EXPECT_NEAR(saved_value(m.saved(), "cutoff"), 10.0 * std::sqrt(800.0), 0.3);
}

TEST(Mallet, PatchTextRoundTripsAndReportsItsParameters)
{
    RecordModule m(create_mallet, "44100 1024 500 1 m");
    ASSERT_TRUE(m.made());
    EXPECT_EQ(m.saved(""), " cutoff       500\n"
                           " strength     1\n"
                           " mod1         0\n"
                           " mod2         0\n"
                           " mod3         0\n");
    // Gives each parameter a different position, from 41 to 96, so that two values swapped in the
    // text would show.
    for (int id : {1, 2, 4, 5, 6})
        m.setPosition(id, 30 + 11 * id);
    EXPECT_EQ(saved_after_round_trip(m, create_mallet, "44100 1024 500 1 m"), m.saved());
    m.exportRecord();
    // Drops what was reported so far, leaving only the reports of the load. All five parameters
    // are reported although the text names one of them and a key the mallet does not know.
    m.sink.clear();
    m.load("cutoff 900 other 3 }");
    EXPECT_EQ(m.sink.ids(), (std::vector<int>{1, 2, 4, 5, 6}));
    // A stiffness of 0 or below would divide by zero at the next strike.
    m.load("cutoff -4 }");
    const std::vector<float> heard = play(m, {gate(500, {0}, 100), 7.0f, 0.0f, 0.0f});
    expect_clean(heard);
}

TEST(Mallet, LinesWithoutTheirNumbersAreRefused)
{
    EXPECT_EQ(create_mallet("44100 1024 500 m"), nullptr);
    EXPECT_EQ(create_mallet("44100 1024 x 1 m"), nullptr);
    EXPECT_EQ(create_mallet(nullptr), nullptr);
}

TEST(Mallet, ExtremeModulationKeepsThePulseFinite)
{
    RecordModule m(create_mallet, "44100 1024 1 2 m");
    ASSERT_TRUE(m.made());
    m.load("strength 1e30 mod1 1000 mod2 1000 mod3 1000 }");
    for (float input : {-1000.0f, 1000.0f})
    {
        // Stiffness and inverse get opposite signs so that both push the corner the same way, with
        // exponents around a million octaves, far beyond what a float can hold. Only a finite
        // output free of denormals is asked for.
        const std::vector<float> heard = play(m, {gate(3000, {0, 1500}, 500), input, -input, input});
        expect_clean(heard);
    }
}
