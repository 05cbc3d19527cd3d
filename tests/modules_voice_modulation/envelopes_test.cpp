/*
 * Checks two envelope modules by feeding them gate signals and comparing levels at chosen samples
 * with values worked out from the times and the sample rate. Most tests set the parameters, build
 * a gate with gate_for and render through with_gate, which returns output 1. Straight segments are
 * checked against plain fractions and curved ones against a closed formula. A segment starts a
 * sample after the one before it ends, which is why many expected positions are one or two samples
 * late. The last test plays a fixed script of notes and control changes and compares it with
 * recorded numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lfo_expectations.h"
#include "modular/records/class_module_bridge.h"
#include "module_bench.h"
#include "modules/voice_modulation/delay_fade_envelope.h"
#include "modules/voice_modulation/zv_vadsr2.h"
#include "rendering_fingerprint.h"

namespace
{
enum
{
    attack = 1,
    decay = 2,
    sustain = 3,
    release = 5,
    amp_mod = 6,
    attack_mod = 7,
    legato = 13,
    free_run = 14,
    loop = 15,
    lin_exp_not_saved = 12,
    envelopes_on_off = 65535,
};

template <class C> t_module* envelopes_make(int rate)
{
    return create_class_module<C>((std::to_string(rate) + " 512 env").c_str());
}

// Puts the gate on input 1 and a constant velocity, as long as the gate, on input 2. The module
// keeps its state, so a second call would continue the same envelope.
std::vector<float> with_gate(ModuleBench& env, const std::vector<float>& gate, float velocity = 0.5f)
{
    const std::vector<std::vector<float>> inputs = {gate, std::vector<float>(gate.size(), velocity)};
    return env.render(static_cast<int>(gate.size()), 500, 1, &inputs);
}

// The first `on` samples are 1 and the rest 0. `on` must not exceed `total`, or the fill would run
// past the vector.
std::vector<float> gate_for(int on, int total)
{
    std::vector<float> gate(static_cast<size_t>(total), 0.0f);
    std::fill(gate.begin(), gate.begin() + on, 1.0f);
    return gate;
}

// A curved segment of N steps from v0 towards T = v0 + 1.0313935 (target - v0) at 3.4906588/N a step.
float curved(float v0, float target, int steps, int k)
{
    // Each step closes 3.4906588/N of the gap to a point beyond the target, since steps of that
    // kind would not reach the target itself. With N = 4410 about 0.0304 of the gap is left after
    // N steps, and 1.0314 * (1 - 0.0304) is about 1, so the segment ends at its target.
    const float aim = v0 + 1.0313935f * (target - v0);
    return aim + (v0 - aim) * std::pow(1.0f - 3.4906588f / static_cast<float>(steps), static_cast<float>(k));
}

void make_straight(ModuleBench& env)
{
    env.sendInt(lin_exp_not_saved, 0);
}

// Straight segments of 441 samples at 44.1 kHz, sustain 0.5.
void make_short(ModuleBench& env)
{
    make_straight(env);
    env.sendDirect(attack, 0.01f);
    env.sendDirect(decay, 0.01f);
    env.sendDirect(sustain, 0.5f);
    env.sendDirect(release, 0.01f);
}
} // namespace

TEST(ZvVadsr2, DefaultsRiseCurvedInTheAttackTimeAndFallInTheRelease)
{
    for (int rate : {44100, 48000})
    {
        SCOPED_TRACE(rate);
        ModuleBench env(envelopes_make<ZvVadsr2Module>(rate));
        const int n = static_cast<int>(0.1f * static_cast<float>(rate));
        const int held = rate;
        const std::vector<float> y = with_gate(env, gate_for(held, held + 2 * n));
        EXPECT_EQ(y[0], 0.0f);
        for (int k : {n / 4, n / 2, n - 10})
            EXPECT_NEAR(y[static_cast<size_t>(k)], curved(0.0f, 1.0f, n, k), 2e-3) << k;
        // The curve only comes close to 1 by itself; a sample after its n steps the level must
        // equal the target. The release is held to the same rule at held + n + 1, where 0 is
        // exact.
        EXPECT_FLOAT_EQ(y[static_cast<size_t>(n + 1)], 1.0f);
        // Decay to a sustain of 1, then a sustain fading over 1000 s: still near 1.
        EXPECT_NEAR(y[static_cast<size_t>(held - 1)], 1.0f, 2e-3);
        const float top = y[static_cast<size_t>(held)];
        EXPECT_NEAR(y[static_cast<size_t>(held + n / 2)], curved(top, 0.0f, n, n / 2), 2e-3);
        EXPECT_EQ(y[static_cast<size_t>(held + n + 1)], 0.0f);
        // Asked once the release has reached 0, when the voice has nothing left to sound.
        EXPECT_EQ(env.record()->get_capability(env.record(), can_stop_voice), 1);
    }
}

TEST(ZvVadsr2, VelocityScalesTheLevelsAndTheAttackTime)
{
    ModuleBench env(envelopes_make<ZvVadsr2Module>(44100));
    make_straight(env);
    env.sendDirect(amp_mod, 1.0f);
    env.sendDirect(attack_mod, 2.0f);
    env.sendDirect(decay, 1.0f);
    // Velocity 1: m = 0.5, the attack 0.1 s * 2^-1 and its target 2^0.5.
    const std::vector<float> y = with_gate(env, gate_for(20000, 20000), 1.0f);
    // 0.1 s halved is 2205 samples. One attack step is about 0.00064, so the tolerance spans three
    // samples, and the decay of a whole second hardly lowers the peak within them.
    const int n = static_cast<int>(44100.0f * 0.05f);
    EXPECT_NEAR(y[static_cast<size_t>(n)], std::sqrt(2.0f), 2e-3);
    EXPECT_NEAR(y[static_cast<size_t>(n / 2)], std::sqrt(2.0f) / 2.0f, 2e-3);
}

TEST(ZvVadsr2, LoopAttackDecayRepeatsUntilTheGateFalls)
{
    ModuleBench env(envelopes_make<ZvVadsr2Module>(44100));
    make_short(env);
    env.sendInt(loop, 1);
    const std::vector<float> y = with_gate(env, gate_for(3000, 4000));
    // 441 steps up, then (a sample later, when the next segment starts) 441 down to 0.5, then up from 0.5
    // again.
    EXPECT_NEAR(y[441], 1.0f, 1e-3);
    EXPECT_NEAR(y[883], 0.5f, 1e-3);
    // Half way up the second attack, which climbs from 0.5 and not from 0: 0.5 + 0.5 * 220/441 is
    // about 0.75. One step is about 0.0011, so 5e-3 allows some four samples of drift.
    EXPECT_NEAR(y[884 + 220], 0.75f, 5e-3);
    EXPECT_NEAR(y[884 + 441], 1.0f, 5e-3);
    EXPECT_EQ(y[3000 + 500], 0.0f);
}

TEST(ZvVadsr2, FreeRunPlaysTheWholeEnvelopeFromAShortGate)
{
    ModuleBench env(envelopes_make<ZvVadsr2Module>(44100));
    make_short(env);
    env.sendInt(free_run, 1);
    // The gate falls after 10 samples, long before the attack ends at 441. Attack and decay still
    // run in full, and the release follows without a held sustain, ending near 884 + 441 = 1325,
    // before the 1400 checked.
    const std::vector<float> y = with_gate(env, gate_for(10, 2000));
    EXPECT_NEAR(y[441], 1.0f, 1e-3);
    EXPECT_NEAR(y[883], 0.5f, 1e-3);
    EXPECT_NEAR(y[884 + 220], 0.25f, 5e-3);
    EXPECT_EQ(y[1400], 0.0f);
}

TEST(ZvVadsr2, RetriggerRampsToZeroFirstUnlessLegato)
{
    for (bool withLegato : {false, true})
    {
        SCOPED_TRACE(withLegato);
        ModuleBench env(envelopes_make<ZvVadsr2Module>(44100));
        make_straight(env);
        env.sendDirect(sustain, 0.5f);
        env.sendDirect(decay, 0.01f);
        env.sendInt(legato, withLegato ? 1 : 0);
        std::vector<float> gate = gate_for(10000, 12000);
        // Cuts a gap of 20 samples into a gate held to 10000, so it rises again at 8020. In the
        // default release of 4410 samples the level drops by only about 0.002 in the gap, so the
        // ramp to 0 starts close to 0.5 and is near 0.25 after 22 samples.
        std::fill(gate.begin() + 8000, gate.begin() + 8020, 0.0f);
        const std::vector<float> y = with_gate(env, gate);
        EXPECT_NEAR(y[7999], 0.5f, 1e-3);
        if (withLegato)
        {
            // A gap of 20 samples stays within the held gate: no new attack.
            for (int j = 8000; j < 8100; ++j)
                ASSERT_NEAR(y[static_cast<size_t>(j)], 0.5f, 1e-3) << j;
        }
        else
        {
            // 1 ms straight down to 0 (44 samples), then the attack from 0.
            EXPECT_NEAR(y[8020 + 22], 0.25f, 0.02f);
            EXPECT_NEAR(y[8020 + 45], 0.0f, 1e-3);
            EXPECT_GT(y[8020 + 500], 0.0f);
        }
    }
}

TEST(ZvVadsr2, SwitchedOffItGivesTheGateAndOne)
{
    ModuleBench env(envelopes_make<ZvVadsr2Module>(44100));
    env.sendInt(envelopes_on_off, 0);
    std::vector<float> gate = gate_for(300, 500);
    // The 7s show that the module writes zeros to output 1 when switched off; without them a
    // buffer left alone could pass as silent.
    std::fill(env.out(1), env.out(1) + 500, 7.0f);
    std::copy(gate.begin(), gate.end(), env.in(1));
    env.run(500);
    for (int j = 0; j < 500; ++j)
    {
        ASSERT_EQ(env.out(1)[j], 0.0f);
        ASSERT_EQ(env.out(2)[j], j < 300 ? 1.0f : 0.0f);
        ASSERT_EQ(env.out(3)[j], 1.0f);
    }
}

TEST(ZvVadsr2, PatchTextLeavesOutTheUnsavedCurveAndRoundTrips)
{
    ModuleBench env(envelopes_make<ZvVadsr2Module>(44100));
    EXPECT_EQ(env.record()->state_version, 2);
    env.sendDirect(attack, 0.3f);
    env.sendInt(loop, 3);
    env.sendInt(9, 0);
    const std::string saved = env.save();
    EXPECT_EQ(saved.find("lin_exp_not_saved"), std::string::npos);
    // Position 0 limits the match to the start of the text, so attack must be the first entry.
    EXPECT_EQ(saved.rfind("   attack ", 0), 0u);
    ModuleBench copy(envelopes_make<ZvVadsr2Module>(44100));
    copy.load(saved);
    EXPECT_EQ(copy.save(), saved);
}

namespace
{
enum
{
    delay_time = 1,
    fade_time = 2,
};
} // namespace

TEST(DelayFadeEnvelope, WaitsTheDelayThenRisesOverTheFade)
{
    for (int rate : {44100, 48000})
    {
        SCOPED_TRACE(rate);
        ModuleBench env(envelopes_make<DirectDelayFadeEnvelope>(rate));
        env.sendDirect(delay_time, 0.5f);
        env.sendDirect(fade_time, 1.0f);
        const int wait = rate / 2;
        // The gate falls half way through the fade: the fade runs on.
        const std::vector<float> y = with_gate(env, gate_for(wait + rate / 2, wait + 2 * rate));
        // The range includes `wait` itself, because the fade starts a sample after the delay ends.
        // Step k of the fade is therefore at wait + 1 + k, and at k = rate / 2 the gate has just
        // fallen.
        for (int j = 0; j <= wait; ++j)
            ASSERT_EQ(y[static_cast<size_t>(j)], 0.0f) << j;
        for (int k : {rate / 4, rate / 2, 3 * rate / 4})
            EXPECT_NEAR(y[static_cast<size_t>(wait + 1 + k)],
                        static_cast<float>(k) / static_cast<float>(rate), 1e-3)
                << k;
        EXPECT_EQ(y[static_cast<size_t>(wait + rate + 2)], 1.0f);
        EXPECT_EQ(y.back(), 1.0f);
    }
}

TEST(DelayFadeEnvelope, ANewGateRunsDelayAndFadeAgain)
{
    ModuleBench env(envelopes_make<DirectDelayFadeEnvelope>(44100));
    env.sendDirect(delay_time, 0.1f);
    env.sendDirect(fade_time, 0.1f);
    std::vector<float> gate = gate_for(20000, 30000);
    std::fill(gate.begin() + 21000, gate.end(), 1.0f);
    // The first fade is done by about 8820 and holds 1 after the gate falls at 20000. The new gate
    // at 21000 drops the level straight to 0; the delay takes 4410 samples, and half the fade is
    // 2205 more plus the one-sample start.
    const std::vector<float> y = with_gate(env, gate);
    EXPECT_EQ(y[20500], 1.0f);
    EXPECT_EQ(y[21000], 0.0f);
    EXPECT_EQ(y[21000 + 4410], 0.0f);
    EXPECT_NEAR(y[21000 + 4410 + 2206], 0.5f, 1e-3);
}

// The rising gate starts the delay segment, which has no step and ends at once; the fade, as short, is
// entered as the sustain segment and ends at 1 a sample later.
TEST(DelayFadeEnvelope, NoDelayNoFadeIsOneAtOnce)
{
    ModuleBench env(envelopes_make<DirectDelayFadeEnvelope>(44100));
    std::vector<float> gate = gate_for(0, 100);
    std::fill(gate.begin() + 10, gate.end(), 1.0f);
    const std::vector<float> y = with_gate(env, gate);
    EXPECT_EQ(y[10], 0.0f);
    EXPECT_EQ(y[11], 1.0f);
    EXPECT_EQ(y.back(), 1.0f);
}

TEST(DelayFadeEnvelope, FadesOnlyConnectedPairs)
{
    ModuleBench env(envelopes_make<DirectDelayFadeEnvelope>(44100));
    env.sendDirect(fade_time, 0.01f);
    // Pair 5 loses its output and pair 6 its input, while pair 4 keeps both. A pair with either
    // end missing must not be written, so the 7s put into outputs 5 and 6 have to survive the run.
    env.disconnectOutput(5);
    env.disconnectInput(6);
    env.fillIn(1, 1.0f);
    env.fillIn(4, 0.5f);
    env.fillIn(5, 0.5f);
    env.fillIn(6, 0.5f);
    std::fill(env.out(5), env.out(5) + 1000, 7.0f);
    std::fill(env.out(6), env.out(6) + 1000, 7.0f);
    env.run(1000);
    EXPECT_NEAR(env.out(4)[220], 0.5f * env.out(1)[220], 1e-7);
    EXPECT_NEAR(env.out(4)[999], 0.5f, 1e-6);
    EXPECT_EQ(env.out(5)[500], 7.0f);
    EXPECT_EQ(env.out(6)[500], 7.0f);
}

TEST(DelayFadeEnvelope, PatchTextRoundTrips)
{
    ModuleBench env(envelopes_make<DirectDelayFadeEnvelope>(44100));
    env.sendDirect(delay_time, 0.25f);
    env.sendDirect(fade_time, 2.0f);
    const std::string saved = env.save();
    EXPECT_EQ(saved, "   Delay 0.25\n   Fade 2\n");
    ModuleBench copy(envelopes_make<DirectDelayFadeEnvelope>(44100));
    copy.load(saved);
    EXPECT_EQ(copy.save(), saved);
}

namespace
{
// Notes of varied length and velocity, some retriggered in their release, in blocks of uneven size while
// the times, the sustain, the curves and the modes move between blocks: the filter envelope's main promise
// under a player's hands. Answers output 1.
std::vector<float> moving_filter_envelope()
{
    ModuleBench env(envelopes_make<ZvVadsr2Module>(44100));
    env.sendDirect(sustain, 0.2f);
    env.sendDirect(release, 0.3f);
    const int notes[][3] = {{0, 9000, 100},    {12000, 3000, 40}, {15400, 20000, 127}, {36000, 500, 80},
                            {37000, 7000, 64}, {52000, 4000, 10}, {58000, 9000, 90}};
    const int total = 72000;
    std::vector<float> gate(total, 0.0f);
    std::vector<float> velocity(total, 0.0f);
    // Each row is start, length and velocity from 0 to 127. The second note starts 3000 samples
    // after the first ends, well inside the 0.3 s release of 13230 samples. Velocity is 0 between
    // notes.
    for (const auto& note : notes)
        for (int j = note[0]; j < note[0] + note[1]; ++j)
        {
            gate[static_cast<size_t>(j)] = 1.0f;
            velocity[static_cast<size_t>(j)] = static_cast<float>(note[2]) / 127.0f;
        }
    std::vector<float> heard;
    // One round of the four sizes is 905 samples, so 72000 samples take 319 blocks and the last
    // change, at block 210, is reached near sample 47416. Changes take effect between blocks,
    // which ties their timing to these sizes.
    const int blocks[] = {256, 100, 512, 37};
    for (int start = 0, b = 0; start < total; ++b)
    {
        const int n = std::min(blocks[b % 4], total - start);
        switch (b)
        {
        case 20:
            // At full velocity the attack's target becomes 2^(2 * 0.5) = 2, so recorded levels
            // well above 1 are expected.
            env.sendDirect(amp_mod, 2.0f);
            break;
        case 40:
            env.sendDirect(sustain, 0.6f);
            break;
        case 60:
            env.sendDirect(decay, 0.05f);
            break;
        case 70:
            env.sendInt(9, 0);
            break;
        case 90:
            env.sendDirect(attack_mod, 3.0f);
            break;
        case 110:
            env.sendDirect(release, 0.02f);
            break;
        case 130:
            env.sendInt(loop, 1);
            break;
        case 150:
            env.sendInt(loop, 0);
            env.sendInt(legato, 1);
            break;
        case 170:
            env.sendInt(legato, 0);
            env.sendDirect(4, 0.5f);
            break;
        case 190:
            env.sendInt(11, 0);
            env.sendInt(free_run, 1);
            break;
        case 210:
            env.sendInt(free_run, 0);
            break;
        default:
            break;
        }
        std::copy(gate.begin() + start, gate.begin() + start + n, env.in(1));
        std::copy(velocity.begin() + start, velocity.begin() + start + n, env.in(2));
        env.run(n);
        // While the module is on, outputs 2 and 3 must repeat output 1; switched off, the three
        // carry different signals.
        for (int k : {2, 3})
            for (int j = 0; j < n; ++j)
                EXPECT_EQ(env.out(k)[j], env.out(1)[j]);
        heard.insert(heard.end(), env.out(1), env.out(1) + n);
        start += n;
    }
    return heard;
}
} // namespace

// Held to what the envelope rendered before its inner loop was made cheaper.
TEST(ZvVadsr2, MovingControlsRenderAsBefore)
{
    // The numbers belong to this exact script: changing a note, a block size, a control value or
    // the block where it is sent calls for new ones.
    expect_rendering(
        "filter envelope", moving_filter_envelope(),
        {{0.795306932, 0.867062801, 0.474784883, 1.0558509, 1.71552248, 1.19967968, 1.44940826, 1.61624125,
          0.688878464, 0.734289699, 0, 0.115610833, 0.293398915, 1.11987565, 0.578947855, 0.0305297059},
         {0.716922879f, 0.994206131f, 0.820976138f, 0.49621883f,  0.546275437f, 1.16814637f,
          1.97963297f,  1.19994783f,  1.19959021f,  1.19923258f,  1.77400434f,  1.99058318f,
          0.396835595f, 0.976230145f, 0.617893577f, 0.0f,         0.0f,         0.0874041915f,
          0.393726528f, 0.629929364f, 1.18059802f,  0.633536398f, 0.181133747f, 0.0f}});
}
