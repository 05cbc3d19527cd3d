/*
 * Checks the plectre record against a model of one pluck: a rising trigger starts an exponential
 * rise towards the strength, and the force drops to 0 after the first frame past four fifths of
 * it. rise_k turns a stiffness into the rise coefficient and expected_pluck plays the rise out
 * frame by frame. Many tests look at the first frame alone, since from rest it is the coefficient
 * times the strength and so shows both. A rise carries on across blocks and calls to run, so a
 * test that plucks one record again must first let the last rise end, unless it means to catch it
 * midway.
 */
#include "modules/strings/plectre.h"

#include "record_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
enum
{
    trig_in = 1,
    stiffness_in = 2,
    inverse_in = 3,
    strength_in = 4,
};

constexpr double plectre_rate = 44100.0;

// The rise coefficient for a stiffness in Hz with the modulations at rest.
double rise_k(double fs)
{
    // 500 Hz at 44100 gives 4.532 * 500 / 44100, about 0.0514.
    return 3.14159265358979 / std::log(2.0) * fs / plectre_rate;
}

int plectre_answer(const RecordModule& p, int id)
{
    t_message reply{};
    EXPECT_TRUE(p.get(id, reply)) << id;
    return reply.value.integer;
}

// The force a pluck gives frame by frame: y[n] = A (1 - (1 - k)^(n+1)) until it passes 0.8 A, then 0.
std::vector<double> expected_pluck(double k, double a, int frames)
{
    std::vector<double> y(static_cast<size_t>(frames), 0.0);
    double v = 0.0;
    for (int n = 0; n < frames; ++n)
    {
        // This equals v + k (a - v), a step of k times the distance left. With k = 0.0514 the 31st
        // frame is the first past 0.8 a.
        v = k * a - (k - 1.0) * v;
        // The value is stored before the test, so the frame that passes the limit is still heard
        // and the zeros begin after it.
        y[static_cast<size_t>(n)] = v;
        if (v > 0.8 * a)
            break;
    }
    return y;
}

void expect_pluck(const std::vector<float>& heard, const std::vector<double>& expected)
{
    // A failed ASSERT leaves only this helper, and the calling test goes on. The margin below is
    // absolute for small forces and relative for large ones.
    ASSERT_LE(expected.size(), heard.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(heard[i], expected[i], 1e-5 * (1.0 + std::fabs(expected[i]))) << i;
}

void rest(const RecordModule& p)
{
    // The inputs are cleared before the first run, so a pluck starts only where a test raises the
    // trigger and no modulation shifts the expected curve.
    p.fill(trig_in, 0.0f);
    p.fill(stiffness_in, 0.0f);
    p.fill(inverse_in, 0.0f);
    p.fill(strength_in, 0.0f);
}
} // namespace

TEST(Plectre, StiffnessAndStrengthMessagesFollowTheirCurvesAndReadBack)
{
    struct Case
    {
        int position;
        double hz;
    };
    // Above 0 the curve is 2^(position/13 + 3) Hz, so 13 gives 2^4 = 16. Position 0 stands apart:
    // it gives 1 Hz where the formula would give 8.
    const Case cases[] = {
        {0, 1.0}, {13, 16.0}, {26, 32.0}, {52, 128.0}, {127, std::pow(2.0, 127.0 / 13.0 + 3.0)}};
    for (const Case& c : cases)
    {
        // Each case gets a new record, so its first frame is not mixed with the rise of the case
        // before.
        RecordModule p(create_plectre, "44100 64 500 1 p", 64);
        ASSERT_TRUE(p.made());
        rest(p);
        EXPECT_EQ(p.setPosition(1, c.position), 0);
        p.fill(trig_in, 1.0f);
        const std::vector<float> heard = p.run(1, 1);
        // The first frame of a pluck is k S, and k carries the stiffness.
        EXPECT_NEAR(heard[0], rise_k(c.hz), 1e-5 * rise_k(c.hz)) << c.position;
        // 1 Hz lies off the curve, where the inverse would give (0 - 3) * 13 = -39, so position 0
        // is not read back.
        if (c.position > 0)
        {
            EXPECT_NEAR(plectre_answer(p, 1), c.position, 1) << c.position;
        }
    }
    RecordModule p(create_plectre, "44100 64 500 1 p", 64);
    p.setPosition(2, 64);
    EXPECT_EQ(plectre_answer(p, 2), 64);
    p.setPosition(2, 32);
    EXPECT_EQ(plectre_answer(p, 2), 32);
}

TEST(Plectre, APluckRisesAlongItsCurveAndLetsGoPastFourFifths)
{
    RecordModule p(create_plectre, "44100 512 500 0.5 p", 512);
    ASSERT_TRUE(p.made());
    rest(p);
    p.fill(trig_in, 1.0f);
    const std::vector<float> heard = p.run(1, 512);
    const std::vector<double> expected = expected_pluck(rise_k(500.0), 0.5, 512);
    expect_pluck(heard, expected);
    size_t last = 0;
    // Finds the last frame of the pluck, here index 30, with a force of about 0.403 against the
    // limit of 0.4.
    while (last + 1 < expected.size() && expected[last + 1] != 0.0)
        ++last;
    EXPECT_GT(heard[last], 0.4f);
    EXPECT_GT(last, 5u);
    // Held high, the trigger plucks once.
    for (size_t i = last + 1; i < heard.size(); ++i)
        ASSERT_EQ(heard[i], 0.0f) << i;
    EXPECT_EQ(p.run(1, 512), std::vector<float>(512, 0.0f));
    // Falling and rising again plucks anew from rest.
    p.fill(trig_in, 0.0f);
    // The record has to see the trigger low before a new rise counts as an edge.
    p.run(1, 8);
    p.fill(trig_in, 1.0f);
    expect_pluck(p.run(1, 512), expected);
}

TEST(Plectre, ATriggerThatFallsDuringTheRiseLetsItFinish)
{
    RecordModule p(create_plectre, "44100 16 200 1 p", 16);
    rest(p);
    p.in(trig_in)[0] = 1.0f;
    std::vector<float> heard = p.run(1, 16);
    // Without this the same block would be fed again with its first frame high, making a new
    // trigger every 16 frames.
    p.in(trig_in)[0] = 0.0f;
    // At 200 Hz, k is 0.0206 and the pluck lasts 78 frames, so it spans several blocks; the 256
    // frames gathered here hold all of it and the silence after.
    for (int b = 0; b < 15; ++b)
    {
        const std::vector<float> more = p.run(1, 16);
        heard.insert(heard.end(), more.begin(), more.end());
    }
    const std::vector<double> expected = expected_pluck(rise_k(200.0), 1.0, static_cast<int>(heard.size()));
    expect_pluck(heard, expected);
    EXPECT_GT(heard[20], 0.0f);
}

TEST(Plectre, ModulationsScaleStiffnessAndStrengthAtThePluck)
{
    RecordModule p(create_plectre, "44100 64 500 1 p", 64);
    rest(p);
    p.setPosition(4, 128);
    p.setPosition(5, 128);
    p.setPosition(6, 128);
    // 16^(v/128) - 1 scaled: 5 for the stiffness depths and 15 for the strength depth at 128.
    EXPECT_EQ(plectre_answer(p, 4), 127);
    EXPECT_EQ(plectre_answer(p, 6), 127);
    p.setPosition(4, 64);
    EXPECT_EQ(plectre_answer(p, 4), 64);
    struct Case
    {
        float stiffen;
        float soften;
        float strengthen;
        double k;
        double a;
    };
    // Position 64 gives (4 - 1) / 3 = 1, so an input of 0.5 on the stiffness multiplies k by
    // e^0.5, about 1.65.
    const double m1 = (std::pow(16.0, 0.5) - 1.0) / 3.0;
    // The first modulation raises k exponentially, the second lowers it the same way, and the
    // third adds to the strength: 75 * 0.2 + 1 = 16.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, rise_k(500.0), 1.0},
        {0.5f, 0.0f, 0.0f, rise_k(500.0) * std::exp(0.5 * m1), 1.0},
        {0.0f, 0.25f, 0.0f, rise_k(500.0) * std::exp(-0.25 * 5.0), 1.0},
        {0.0f, 0.0f, 0.2f, rise_k(500.0), 15.0 * 5.0 * 0.2 + 1.0},
    };
    for (const Case& c : cases)
    {
        // Long enough for the last rise to end.
        p.fill(trig_in, 0.0f);
        // The softest case has k = 0.0147 and needs about 109 frames. A pluck that began before
        // the rise had ended would start from the level reached, and its first frame would not be
        // k times a.
        p.run(1, 4096);
        p.fill(stiffness_in, c.stiffen);
        p.fill(inverse_in, c.soften);
        p.fill(strength_in, c.strengthen);
        p.fill(trig_in, 1.0f);
        EXPECT_NEAR(p.run(1, 1)[0], c.k * c.a, 1e-4 * c.k * c.a);
    }
}

TEST(Plectre, TrigMessagePlucksAtTheNextBlockAndRestartsARise)
{
    RecordModule p(create_plectre, "44100 4 100 1 p", 4);
    rest(p);
    EXPECT_EQ(p.setPosition(3, 1), 0);
    const double k = rise_k(100.0);
    std::vector<float> first = p.run(1, 4);
    EXPECT_NEAR(first[0], k, 1e-6);
    // Only the first frame counted as a trigger: the rise goes on with the input low.
    EXPECT_NEAR(first[3], 1.0 - std::pow(1.0 - k, 4), 1e-5);
    // This is the eighth frame of the rise, about 0.079.
    const float before = p.run(1, 4)[3];
    p.setPosition(3, 1);
    const float restarted = p.run(1, 1)[0];
    // A restart keeps the level instead of going back to 0: 0.0103 + 0.9897 * 0.0793 is about
    // 0.0888.
    EXPECT_NEAR(restarted, k + (1.0 - k) * before, 1e-5);
    t_message reply{};
    // The trigger message holds no position to report, so asking for it fails.
    EXPECT_FALSE(p.get(3, reply));
    EXPECT_FALSE(p.get(7, reply));
}

TEST(Plectre, VeryStiffPluckLastsOneFrameAndNoStrengthNone)
{
    // A rise that would need k >= 1 passes four fifths of its target in its first frame and lets go; that
    // frame is the target itself, however stiff the plectrum: by its stiffness (k = 11.3 at 8 kHz), by a
    // stiffness message past the curve's top (2^79 Hz), or by the stiffness modulation at full depth.
    struct Case
    {
        const char* line;
        float stiffness_message;
        float stiffen;
        float strengthen;
        double target;
    };
    const double full_strength_depth = 15.0 * 5.0;
    // A stiffness message of -1 means that none is sent. In the last case e^5 lifts k from 0.0514
    // to about 7.6, and the target is 2 * 76 = 152.
    const Case cases[] = {
        {"8000 8 20000 1 p", -1.0f, 0.0f, 0.0f, 1.0},
        {"44100 8 500 1 p", 1000.0f, 0.0f, 0.0f, 1.0},
        {"44100 8 500 2 p", -1.0f, 1.0f, 1.0f, 2.0 * (full_strength_depth + 1.0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        RecordModule stiff(create_plectre, c.line, 8);
        rest(stiff);
        if (c.stiffness_message >= 0.0f)
            stiff.setPosition(1, c.stiffness_message);
        if (c.stiffen != 0.0f)
        {
            stiff.setPosition(4, 128);
            stiff.setPosition(6, 128);
        }
        stiff.fill(stiffness_in, c.stiffen);
        stiff.fill(strength_in, c.strengthen);
        stiff.fill(trig_in, 1.0f);
        const std::vector<float> heard = stiff.run(1, 8);
        EXPECT_NEAR(heard[0], c.target, 1e-5 * c.target);
        for (int i = 1; i < 8; ++i)
            EXPECT_EQ(heard[static_cast<size_t>(i)], 0.0f);
    }

    RecordModule silent(create_plectre, "44100 8 500 0 p", 8);
    rest(silent);
    silent.fill(trig_in, 1.0f);
    // With a strength of 0 the target is 0 too, so the trigger brings no force at all.
    EXPECT_EQ(silent.run(1, 8), std::vector<float>(8, 0.0f));
}

TEST(Plectre, NumbersBeyondTheStiffnessCurveAreIgnored)
{
    RecordModule p(create_plectre, "44100 8 500 1 p", 8);
    rest(p);
    p.setPosition(1, 1e30f);
    p.setPosition(1, std::nanf(""));
    p.fill(trig_in, 1.0f);
    const std::vector<float> heard = p.run(1, 8);
    // Both messages must leave 500 Hz in place, so the first frame is still about 0.0514. Position
    // 1000 in the test above is accepted; these two are not.
    EXPECT_NEAR(heard[0], rise_k(500.0), 1e-6);
    for (float v : heard)
        EXPECT_TRUE(std::isfinite(v));
}

TEST(Plectre, StateTextWritesFiveKeysAndReadsThemBack)
{
    RecordModule p(create_plectre, "44100 8 250 1.5 p", 8);
    p.setPosition(4, 64);
    p.setPosition(6, 32);
    const std::string text = p.saved();
    EXPECT_EQ(text.find("   cutoff       250\n   strength     1.5\n   mod1         "), 0u) << text;
    EXPECT_NE(text.find("\n   mod3         "), std::string::npos);
    // The other record starts with different values, so only the text can make its saved state
    // match.
    EXPECT_EQ(saved_after_round_trip(p, create_plectre, "44100 8 500 1 q"), text);

    RecordModule q(create_plectre, "44100 8 500 1 q", 8);
    q.sink.clear();
    q.load("mod2 0.5 unknown 3 cutoff 1000 }\n");
    // A load reports nothing until the record has been exported. After that, a load naming one key
    // reports five ids; 3 is missing because it is the trigger.
    EXPECT_TRUE(q.sink.ids().empty());
    q.exportRecord();
    q.load("strength 2 }\n");
    EXPECT_EQ(q.sink.ids(), (std::vector<int>{1, 2, 4, 5, 6}));
    rest(q);
    q.fill(trig_in, 1.0f);
    // The cutoff comes from the first load and the strength from the second, about 0.1028 * 2, so
    // a load leaves alone the keys it does not name.
    EXPECT_NEAR(q.run(1, 1)[0], rise_k(1000.0) * 2.0, 1e-5);
}
