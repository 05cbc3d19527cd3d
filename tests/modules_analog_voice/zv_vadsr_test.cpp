#include "modules/analog_voice/zv_vadsr.h"

#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/patch_text.h"
#include "modular/records/ports.h"
#include "modular/registry/type_registry.h"
#include "record_harness.h"
#include "rendering_fingerprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr float zv_vadsr_rate = 44100.0f;

enum EnvelopeParameter
{
    attack = 1,
    decay = 2,
    sustain = 3,
    release = 4,
    lin_exp = 5,
    sustain_time = 6,
    amp_mod = 7,
    attack_mod = 8,
    legato = 15,
    free_run = 16,
    loop = 17,
    envelope_on_off = 65535,
};

// The whole samples a segment of that many seconds takes.
int steps(float seconds)
{
    return static_cast<int>(seconds * zv_vadsr_rate);
}

// A zv_vadsr record with its own port buffers, played a gate and a modulation signal block by block.
class Envelope : public RecordHarness
{
public:
    explicit Envelope(const char* line = "44100 64 0.01 0.02 0.5 0.03 env", int block = 64)
        : RecordHarness(create_zv_vadsr(line), 3, block)
    {
    }

    // The envelope for that gate, with the modulation input held at `modulation`.
    std::vector<float> play(const std::vector<float>& gate, float modulation = 0.5f)
    {
        std::vector<float> out;
        for (size_t start = 0; start < gate.size(); start += block_)
        {
            const int frames = static_cast<int>(std::min<size_t>(block_, gate.size() - start));
            std::copy(gate.begin() + start, gate.begin() + start + frames, buffers_[0].begin());
            std::fill(buffers_[1].begin(), buffers_[1].end(), modulation);
            record_->process(record_, frames);
            out.insert(out.end(), buffers_[2].begin(), buffers_[2].begin() + frames);
        }
        return out;
    }

    bool canStop() { return record_->get_capability(record_, can_stop_voice) != 0; }
};

// `off` samples of `low`, then `on` of `high`, then `after` of `low`.
std::vector<float> gate(int off, int on, int after, float high = 1.0f, float low = 0.0f)
{
    std::vector<float> samples(off, low);
    samples.insert(samples.end(), on, high);
    samples.insert(samples.end(), after, low);
    return samples;
}

std::string saved(t_module* record)
{
    std::ostringstream out;
    record->save(record, out, "  ");
    return out.str();
}
} // namespace

class EnvelopeShapes : public ::testing::TestWithParam<int>
{
};

// Attack from the gate's first sample to the peak in int(attack x rate) steps, decay to the sustain level
// in int(decay x rate) steps, sustain, and release to 0 in int(release x rate) steps once the gate falls.
TEST_P(EnvelopeShapes, StagesTakeTheirTimes)
{
    Envelope envelope;
    envelope.set(lin_exp, static_cast<float>(GetParam()));
    const int a = steps(0.01f);
    const int d = steps(0.02f);
    const int r = steps(0.03f);
    const int start = 10;
    const int end = 3010;
    const std::vector<float> out = envelope.play(gate(start, end - start, 3000));

    EXPECT_EQ(out[start - 1], 0.0f);
    EXPECT_EQ(out[start], 0.0f);
    EXPECT_LT(out[start + a - 1], out[start + a]);
    EXPECT_NEAR(out[start + a], 1.0f, 2e-3f);
    EXPECT_NEAR(out[start + a + 1], 1.0f, 1e-5f);
    EXPECT_NEAR(out[start + a + 1 + d], 0.5f, 2e-3f);
    EXPECT_NEAR(out[start + a + 2 + d], 0.5f, 1e-5f);
    EXPECT_GT(out[start + a + d], out[start + a + 1 + d]);
    EXPECT_NEAR(out[end - 1], 0.5f, 1e-4f);
    EXPECT_NEAR(out[end + r], 0.0f, 1e-3f);
    EXPECT_GT(out[end + r - 1], out[end + r]);
    EXPECT_EQ(out[end + r + 1], 0.0f);
    EXPECT_TRUE(envelope.canStop());
}

// Halfway through the attack the linear shape is at half the peak, the exponential one well above it.
TEST_P(EnvelopeShapes, CurveOfTheAttack)
{
    Envelope envelope;
    envelope.set(lin_exp, static_cast<float>(GetParam()));
    const int a = steps(0.01f);
    const std::vector<float> out = envelope.play(gate(0, 2000, 0));
    const float expected = GetParam() == 0 ? 0.5f : 1.0313935f * (1.0f - std::exp(-3.4906588f * 0.5f));
    EXPECT_NEAR(out[a / 2], expected, 5e-3f);
}

// An exponential segment ends exactly on its target; a linear one at the sum of its steps.
TEST_P(EnvelopeShapes, SegmentsEndOnTheirTargets)
{
    Envelope envelope("44100 64 0.013 0.017 0.3 0.03 env");
    envelope.set(lin_exp, static_cast<float>(GetParam()));
    const std::vector<float> out = envelope.play(gate(0, 3000, 0));
    const int sustain_start = steps(0.013f) + steps(0.017f) + 2;
    if (GetParam() == 1)
    {
        EXPECT_EQ(out[steps(0.013f) + 1], 1.0f);
        EXPECT_EQ(out[sustain_start], 0.3f);
    }
    else
        EXPECT_NEAR(out[sustain_start], 0.3f, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(LinearAndExponential, EnvelopeShapes, ::testing::Values(0, 1));

// A gate of exactly 0.1 V does not start an idle envelope but keeps a sustaining one on.
TEST(ZvVadsr, GateThreshold)
{
    Envelope envelope;
    const std::vector<float> idle = envelope.play(gate(0, 500, 0, 0.1f));
    EXPECT_EQ(*std::max_element(idle.begin(), idle.end()), 0.0f);

    std::vector<float> held = gate(0, 2000, 0);
    held.insert(held.end(), 2000, 0.1f);
    held.insert(held.end(), 100, 0.0999f);
    const std::vector<float> out = envelope.play(held);
    EXPECT_NEAR(out[3999], 0.5f, 1e-4f);
    EXPECT_LT(out[4099], 0.5f - 0.01f);
}

// Gate back on during the release: without legato a 1 ms fade to 0, then a new attack; with legato the
// attack starts at once from the value reached.
TEST(ZvVadsr, RetriggerDuringRelease)
{
    const int fade = steps(0.001f);
    const int back_on = 2100;
    const std::vector<float> notes = gate(0, 2000, 100);
    std::vector<float> second = notes;
    second.insert(second.end(), 3000, 1.0f);

    Envelope plain("44100 64 0.01 0.02 0.5 1.0 env");
    plain.set(lin_exp, 0.0f);
    const std::vector<float> out = plain.play(second);
    const float reached = out[back_on - 1];
    EXPECT_GT(reached, 0.4f);
    EXPECT_NEAR(out[back_on + fade / 2], reached / 2.0f, 0.02f);
    EXPECT_NEAR(out[back_on + fade], 0.0f, 1e-5f);
    EXPECT_NEAR(out[back_on + fade + 1 + steps(0.01f)], 1.0f, 1e-3f);

    Envelope smooth("44100 64 0.01 0.02 0.5 1.0 env");
    smooth.set(lin_exp, 0.0f);
    smooth.set(legato, 1.0f);
    const std::vector<float> tied = smooth.play(second);
    const float before = tied[back_on - 1];
    EXPECT_GT(before, 0.4f);
    EXPECT_NEAR(tied[back_on], before, 1e-4f);
    EXPECT_GT(tied[back_on + 1], tied[back_on]);
    EXPECT_NEAR(tied[back_on + steps(0.01f)], 1.0f, 1e-3f);
}

// With legato a gap of 20 samples in the gate passes unnoticed; without it the envelope releases and then
// fades before its new attack.
TEST(ZvVadsr, LegatoBridgesShortGaps)
{
    std::vector<float> gapped = gate(0, 3000, 20);
    gapped.insert(gapped.end(), 500, 1.0f);

    Envelope smooth;
    smooth.set(legato, 1.0f);
    const std::vector<float> tied = smooth.play(gapped);
    for (size_t k = 2999; k < tied.size(); ++k)
        ASSERT_NEAR(tied[k], 0.5f, 1e-4f) << k;

    Envelope plain;
    const std::vector<float> out = plain.play(gapped);
    EXPECT_LT(out[3019], out[2999] - 0.01f);
    EXPECT_LT(out[3020 + steps(0.001f)], 1e-3f);
    EXPECT_EQ(out[3021 + steps(0.001f)], 0.0f);
}

// At 0.5 V the modulation input leaves level and attack time alone, whatever the depths; above it the
// level rises by 2^(amp_mod x (m - 0.5)) and the attack shortens by 2^(attack_mod x (m - 0.5)).
TEST(ZvVadsr, ModulationAtTheAttack)
{
    struct Case
    {
        float amp_depth;
        float attack_depth;
        float modulation;
        float peak;
        int attack_steps;
    };
    const Case cases[] = {
        {8.0f, 8.0f, 0.5f, 1.0f, steps(0.01f)},
        {2.0f, 0.0f, 1.0f, 2.0f, steps(0.01f)},
        {0.0f, 2.0f, 1.0f, 1.0f, steps(0.005f)},
        {2.0f, 0.0f, 0.0f, 0.5f, steps(0.01f)},
    };
    for (const Case& c : cases)
    {
        Envelope envelope;
        envelope.set(lin_exp, 0.0f);
        envelope.set(amp_mod, c.amp_depth);
        envelope.set(attack_mod, c.attack_depth);
        const std::vector<float> out = envelope.play(gate(0, 3000, 0), c.modulation);
        EXPECT_NEAR(out[c.attack_steps], c.peak, 1e-3f * c.peak) << c.modulation;
        EXPECT_LT(out[c.attack_steps - 2], out[c.attack_steps - 1]);
        EXPECT_NEAR(out[2999], 0.5f * c.peak, 1e-3f) << c.modulation;
    }
}

// A short sustain_time lets the sustain level fall to 0 with the gate held; the default barely moves it.
TEST(ZvVadsr, SustainFallsOverSustainTime)
{
    Envelope held;
    const std::vector<float> steady = held.play(gate(0, 20000, 0));
    EXPECT_NEAR(steady.back(), 0.5f, 1e-3f);

    Envelope falling;
    falling.set(lin_exp, 0.0f);
    falling.set(sustain_time, 0.1f);
    const std::vector<float> out = falling.play(gate(0, 20000, 0));
    const int sustain_start = steps(0.01f) + steps(0.02f) + 2;
    EXPECT_NEAR(out[sustain_start + steps(0.1f) / 2], 0.25f, 1e-3f);
    EXPECT_NEAR(out[sustain_start + steps(0.1f)], 0.0f, 1e-4f);
    EXPECT_EQ(out.back(), out[sustain_start + steps(0.1f)]);
}

// With the gate held, the sustain follows its recurrence value' = asymptote x b - value x a sample for
// sample, to the last bit, whether the factor a is the float just below 1 (the default 1000 s at the usual
// rates, about 40 to 120 million steps) or further from it; once its count has run out it holds its target,
// 0. 900 s at 44100 Hz (39.7 million steps) is played to its end.
TEST(ZvVadsr, HeldSustainFollowsItsRecurrenceExactly)
{
    const struct
    {
        float rate;
        float sustain_seconds;
        long samples;
    } cases[] = {
        {44100.0f, 1000.0f, 40000},   {48000.0f, 1000.0f, 40000}, {96000.0f, 1000.0f, 40000},
        {44100.0f, 2500.0f, 40000},   {44100.0f, 100.0f, 40000},  {44100.0f, 3.0f, 200000},
        {44100.0f, 900.0f, 39800000},
    };
    for (const auto& c : cases)
    {
        const std::string line = std::to_string(static_cast<int>(c.rate)) + " 4096 0.01 0.02 0.5 0.03 env";
        Envelope envelope(line.c_str(), 4096);
        envelope.set(sustain_time, c.sustain_seconds);
        // Attack and decay end on their targets; the sustain segment starts from 0.5 on the next sample.
        const long start = static_cast<long>(0.01f * c.rate) + static_cast<long>(0.02f * c.rate) + 2;
        const int count = static_cast<int>(c.sustain_seconds * c.rate);
        const float b = 3.4906588f / static_cast<float>(count);
        const float a = b - 1.0f;
        const float asymptote = 0.5f + (0.0f - 0.5f) * 1.0313935f;
        const float constant = asymptote * b;
        const std::vector<float> held(4096, 1.0f);
        float expected = 0.5f;
        long mismatches = 0;
        for (long done = 0; done < c.samples; done += 4096)
        {
            const std::vector<float> out = envelope.play(held);
            for (long k = std::max(done, start); k < done + 4096; ++k)
            {
                const float heard = out[static_cast<size_t>(k - done)];
                mismatches += heard != expected ? 1 : 0;
                const float product = expected * a;
                expected = k - start < count ? constant - product : 0.0f;
            }
        }
        EXPECT_EQ(mismatches, 0) << c.rate << " " << c.sustain_seconds;
    }
}

// Free run: a gate shorter than the attack still plays attack, decay and release to the end.
TEST(ZvVadsr, FreeRunFinishesTheEnvelope)
{
    Envelope envelope;
    envelope.set(lin_exp, 0.0f);
    envelope.set(free_run, 1.0f);
    const std::vector<float> out = envelope.play(gate(0, 10, 6000));
    const int a = steps(0.01f);
    const int d = steps(0.02f);
    EXPECT_NEAR(out[a], 1.0f, 1e-3f);
    EXPECT_NEAR(out[a + 1 + d], 0.5f, 1e-3f);
    EXPECT_LT(out[a + 2 + d + 10], 0.5f);
    EXPECT_EQ(out[a + d + steps(0.03f) + 3], 0.0f);
    EXPECT_TRUE(envelope.canStop());
}

// Loop 1 repeats attack and decay while the gate is held; loop 2 with free run repeats the whole envelope
// after the gate has gone.
TEST(ZvVadsr, Loops)
{
    const int a = steps(0.01f);
    const int d = steps(0.02f);
    Envelope attack_decay;
    attack_decay.set(lin_exp, 0.0f);
    attack_decay.set(loop, 1.0f);
    const std::vector<float> cycling = attack_decay.play(gate(0, 5000, 0));
    EXPECT_NEAR(cycling[a + 1 + d], 0.5f, 1e-3f);
    EXPECT_NEAR(cycling[a + d + 2 + a], 1.0f, 2e-3f);

    Envelope whole;
    whole.set(lin_exp, 0.0f);
    whole.set(loop, 2.0f);
    whole.set(free_run, 1.0f);
    const std::vector<float> out = whole.play(gate(0, 10, 20000));
    const int first_cycle = a + d + steps(0.03f) + 3;
    EXPECT_LT(*std::min_element(out.begin() + first_cycle - 10, out.begin() + first_cycle + 10), 0.01f);
    EXPECT_GT(*std::max_element(out.begin() + first_cycle + 10, out.begin() + first_cycle + a + 20), 0.99f);
    EXPECT_FALSE(whole.canStop());
}

// Switched off: with the pass-through flag the output is the gate, without it silence; either way the voice
// may stop when the output is silent.
TEST(ZvVadsr, SwitchedOff)
{
    Envelope through("44100 64 0.01 0.02 0.5 0.03 1 env");
    through.set(envelope_on_off, 0.0f);
    const std::vector<float> pulse = gate(5, 40, 19);
    EXPECT_EQ(through.play(pulse), pulse);
    EXPECT_FALSE(through.canStop());
    through.play(gate(64, 0, 0));
    EXPECT_TRUE(through.canStop());

    Envelope silent;
    silent.play(gate(0, 500, 0));
    silent.set(envelope_on_off, 0.0f);
    const std::vector<float> out = silent.play(gate(0, 128, 0));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
    EXPECT_TRUE(silent.canStop());
}

// The time saver hears "may stop" only from an idle envelope that started nothing in the block.
TEST(ZvVadsr, CanStopVoice)
{
    Envelope envelope;
    EXPECT_FALSE(envelope.canStop());
    envelope.play(gate(0, 64, 0));
    EXPECT_FALSE(envelope.canStop());
    envelope.play(gate(0, 0, 64 * 10));
    EXPECT_FALSE(envelope.canStop());
    envelope.play(gate(0, 0, 64 * 20));
    EXPECT_TRUE(envelope.canStop());
    envelope.record()->reset(envelope.record());
    EXPECT_FALSE(envelope.canStop());
    envelope.play(gate(0, 0, 64));
    EXPECT_TRUE(envelope.canStop());
    EXPECT_EQ(envelope.record()->get_capability(envelope.record(), midi_in), 0);
}

// The pass-through flag before the name is optional, so a default line built from the registry names the
// module too.
TEST(ZvVadsr, CreationLines)
{
    struct Case
    {
        const char* line;
        const char* name;
        bool pass_through;
    };
    const Case cases[] = {
        {"44100 1024 0.1 0.1 1 0.1 env", "env", false},       {"44100 1024 0.1 0.1 1 0.1 1 env", "env", true},
        {"44100 1024 0.1 0.1 1 0.1 0 env", "env", false},     {"44100 1024 0.1 0.1 1 0.1 7", "7", false},
        {"44100 1024 0.1 0.1 1 0.1 2voice", "2voice", false},
    };
    for (const Case& c : cases)
    {
        Envelope envelope(c.line);
        EXPECT_STREQ(envelope.record()->name, c.name) << c.line;
        EXPECT_STREQ(envelope.record()->type_name, "zv_vadsr");
        envelope.set(envelope_on_off, 0.0f);
        const std::vector<float> out = envelope.play(gate(0, 64, 0));
        EXPECT_EQ(out[0], c.pass_through ? 1.0f : 0.0f) << c.line;
    }
    EXPECT_EQ(create_zv_vadsr(nullptr), nullptr);
}

TEST(ZvVadsr, PatchTextRoundTrip)
{
    Envelope source("44100 64 0.2 0.3 0.4 0.5 env");
    EXPECT_EQ(saved(source.record()), "   attack 0.2\n   decay 0.3\n   sustain 0.4\n   release 0.5\n"
                                      "   sustain_time 1000\n   amp_mod 0\n   attack_mod 0\n   lin_exp 1\n"
                                      "   legato 0\n   free_run 0\n   loop 0\n   on_off 1\n");
    source.set(attack, 1.5f);
    source.set(sustain_time, 3.25f);
    source.set(amp_mod, 2.5f);
    source.set(lin_exp, 0.0f);
    source.set(loop, 3.0f);
    source.set(legato, 1.0f);
    const std::string text = saved(source.record());

    Envelope copy;
    std::istringstream in(text + "}\n");
    copy.record()->load(copy.record(), in);
    EXPECT_EQ(saved(copy.record()), text);
}

// Whatever the settings, gates and block sizes, the output stays finite and never denormal, and an
// exponential segment never swings more than a few percent past its target.
TEST(ZvVadsr, OutputStaysClean)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int block : {1, 7, 64, 1024})
    {
        Envelope envelope("44100 1024 0.005 0.005 0.8 0.005 env", block);
        for (int round = 0; round < 40; ++round)
        {
            envelope.set(attack, round % 7 == 0 ? -1.0f : 0.0001f + unit(random) * 0.01f);
            envelope.set(decay, round % 5 == 0 ? 1e30f : unit(random) * 0.01f);
            envelope.set(release, unit(random) * 0.01f);
            envelope.set(attack_mod, unit(random) * 8.0f);
            envelope.set(lin_exp, static_cast<float>(round % 2));
            envelope.set(loop, static_cast<float>(round % 4));
            envelope.set(free_run, static_cast<float>((round / 4) % 2));
            envelope.set(legato, static_cast<float>((round / 8) % 2));
            std::vector<float> gates(2000);
            float level = 0.0f;
            for (float& g : gates)
                g = level = unit(random) < 0.004f ? 1.0f - level : level;
            const std::vector<float> out = envelope.play(gates, unit(random) * 1.5f);
            for (float x : out)
            {
                ASSERT_TRUE(std::isfinite(x));
                ASSERT_NE(std::fpclassify(x), FP_SUBNORMAL);
                ASSERT_LE(std::fabs(x), 1.04f);
            }
        }
    }
}

// Exponential segments of a few samples reach their target without swinging past it by more than the
// curve's own 3 percent; a negative time jumps straight to the target.
TEST(ZvVadsr, ShortExponentialSegments)
{
    for (float samples : {-44100.0f, 1.5f, 2.5f, 3.5f, 4.5f, 10.5f})
    {
        Envelope envelope;
        envelope.set(attack, samples / zv_vadsr_rate);
        const std::vector<float> out = envelope.play(gate(0, 64, 0));
        const int n = std::max(0, static_cast<int>(samples));
        EXPECT_LE(*std::max_element(out.begin(), out.begin() + n + 1), 1.0314f) << samples;
        EXPECT_EQ(out[n + 1], 1.0f) << samples;
        EXPECT_LT(out[n + 2], 1.0f) << samples;
    }
}

// Changing the curve while a segment runs goes on from the value reached, without a jump.
TEST(ZvVadsr, CurveChangeMidSegment)
{
    Envelope envelope("44100 64 0.1 0.1 0.5 0.1 env");
    envelope.set(lin_exp, 0.0f);
    std::vector<float> out = envelope.play(gate(0, 1024, 0));
    envelope.set(lin_exp, 1.0f);
    const std::vector<float> more = envelope.play(gate(0, 1024, 0));
    EXPECT_GT(more[0], out.back());
    EXPECT_LT(more[0] - out.back(), 0.01f);
    out.insert(out.end(), more.begin(), more.end());
    for (size_t k = 1; k < out.size(); ++k)
        ASSERT_LT(std::fabs(out[k] - out[k - 1]), 0.01f) << k;
}

// A release time changed while a release runs governs what is left of it, in proportion: the envelope goes
// on from where it is, without a step, and lands on 0 after (old steps left) x new / old samples, whether
// the time grows or shrinks.
TEST(ZvVadsr, AReleaseTimeChangedMidReleaseGovernsTheRestOfIt)
{
    struct Case
    {
        int shape;
        float before;
        float after;
    };
    const Case cases[] = {
        {1, 10.0f, 0.1f}, {0, 10.0f, 0.1f}, {1, 0.5f, 1.0f}, {0, 0.5f, 1.0f}, {1, 15.0f, 0.005f}};
    constexpr int held = 4096;
    constexpr int released = 640; // samples of the release before the change, whole blocks
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.shape) + ": " + std::to_string(c.before) + " s to " +
                     std::to_string(c.after) + " s");
        Envelope envelope("44100 64 0.01 0.02 0.5 0.03 env");
        envelope.set(lin_exp, static_cast<float>(c.shape));
        envelope.set(release, c.before);
        const std::vector<float> first = envelope.play(gate(0, held, released));
        envelope.set(release, c.after);
        const double left = static_cast<double>(steps(c.before) - released) * c.after / c.before;
        const int ends = static_cast<int>(left);
        const std::vector<float> rest = envelope.play(gate(0, 0, ends + 256));
        EXPECT_GT(first.back(), 0.0f);
        EXPECT_LT(std::fabs(rest.front() - first.back()), 0.01f);
        // Falling all the way to where it first reaches 0 or just past it, about `ends` samples on; from
        // the sample after, exactly 0.
        size_t landing = 0;
        while (landing < rest.size() && rest[landing] > 0.0f)
            ++landing;
        for (size_t k = 1; k < landing; ++k)
            ASSERT_LE(rest[k], rest[k - 1]) << k;
        EXPECT_GE(landing + 64, static_cast<size_t>(ends));
        EXPECT_LE(landing, static_cast<size_t>(ends) + 2);
        for (size_t k = landing + 2; k < rest.size(); ++k)
            ASSERT_EQ(rest[k], 0.0f) << k;
        EXPECT_EQ(rest.back(), 0.0f);
    }
}

TEST(ZvVadsr, Registration)
{
    CTypeRepository registry;
    register_zv_vadsr_type(&registry);
    const QELModuleTypeUse* type = registry.findModuleType("zv_vadsr");
    ASSERT_NE(type, nullptr);
    // Texts, ports and messages are in the registry's reviewed dump; here the entry and what it makes.
    EXPECT_STREQ(type->getCategory()->getName(), "Envelopes");

    // The default creation line, as scripts build it: every argument's default, then the name.
    ASSERT_EQ(type->getParameterCount(), 6);
    std::ostringstream line;
    line << type->getParameter(0)->getIntDefault() << ' ' << type->getParameter(1)->getIntDefault();
    for (int k = 2; k < 6; ++k)
        line << ' ' << type->getParameter(k)->getFloatDefault();
    line << " env";
    EXPECT_EQ(line.str(), "44100 1024 0.1 0.1 1 0.1 env");
    t_module* record = type->create(line.str().c_str());
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, "env");
    module_free_tree(record);
}

// Notes of varied length, some retriggered in their release, while the times, the sustain, the curve and
// the modes move between stretches of blocks: held to what the envelope rendered before its gate scans were
// made cheaper.
TEST(ZvVadsr, MovingControlsRenderAsBefore)
{
    Envelope envelope("44100 256 0.01 0.3 0.6 0.2 env", 256);
    const int notes[][2] = {{0, 9000},    {12000, 3000}, {15400, 20000},
                            {36000, 500}, {37000, 7000}, {52000, 9000}};
    std::vector<float> gates(64000, 0.0f);
    for (const auto& note : notes)
        std::fill(gates.begin() + note[0], gates.begin() + note[0] + note[1], 1.0f);
    std::vector<float> heard;
    for (int piece = 0; piece < 10; ++piece)
    {
        switch (piece)
        {
        case 2:
            envelope.set(sustain, 0.3f);
            break;
        case 3:
            envelope.set(lin_exp, 0.0f);
            envelope.set(decay, 0.05f);
            break;
        case 4:
            envelope.set(sustain_time, 0.5f);
            break;
        case 5:
            envelope.set(lin_exp, 1.0f);
            envelope.set(release, 0.02f);
            break;
        case 6:
            envelope.setMidi(loop, 1);
            break;
        case 7:
            envelope.setMidi(loop, 0);
            envelope.setMidi(free_run, 1);
            break;
        case 8:
            envelope.setMidi(free_run, 0);
            envelope.set(attack, 0.2f);
            break;
        default:
            break;
        }
        const std::vector<float> part(gates.begin() + piece * 6400, gates.begin() + (piece + 1) * 6400);
        const std::vector<float> out = envelope.play(part, 0.3f + 0.05f * static_cast<float>(piece));
        heard.insert(heard.end(), out.begin(), out.end());
    }
    expect_rendering("envelope", heard,
                     {{0.850915888, 0.687653998, 0.459868495, 0.848568964, 0.72566854, 0.501551028,
                       0.389220085, 0.290952863, 0.181907684, 0.601274848, 0.611844733, 0.0662417337, 0,
                       0.5635532, 0.926279149, 0.509952812},
                      {0.913524389f, 0.748723328f, 0.667177022f, 0.550600231f, 0.178739861f, 0.819703817f,
                       0.771497488f, 0.556904793f, 0.481881976f, 0.406798899f, 0.331715822f, 0.279072493f,
                       0.203111768f, 0.009237024f, 0.391133606f, 0.38795355f,  0.38486293f,  0.0f,
                       0.0f,         0.0f,         0.670517266f, 0.905738354f, 0.987612128f, 0.0f}});
}
