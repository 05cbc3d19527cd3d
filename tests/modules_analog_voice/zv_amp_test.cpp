#include "modules/analog_voice/zv_amp.h"

#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modular/registry/type_registry.h"
#include "modules/analog_voice/plain_glide.h"
#include "record_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
enum AmpParameter
{
    level = 1,
    amp_mod_kbd = 2,
    amp_mod_kbd_inv = 3,
    amp_mod_env = 4,
    amp_mod_lfo = 6,
    amp_mod_lfo_inv = 7,
    pan_pot = 8,
    pan_mod_kbd = 9,
    pan_mod_env = 11,
    pan_mod_lfo = 13,
    pan_mod_lfo_inv = 14,
    on_off = 65535,
};

enum AmpInput
{
    voice_signal = 0,
    amp_keyboard = 1,
    amp_envelope = 2,
    amp_lfo = 3,
    pan_keyboard = 4,
    pan_envelope = 5,
    pan_lfo = 6,
};

// The pan law's sine, s(x) = 6.094263 x + 6.094263 x^2 - 85.31969 x^3 + 121.88526 x^4 - 48.754105 x^5 (about
// sin 2 pi x over one cycle).
float pan_sine(double x)
{
    return static_cast<float>(
        x * (6.094263076782227 +
             x * (6.094263076782227 +
                  x * (-85.31968688964844 + x * (121.88526153564453 - 48.75410461425781 * x)))));
}

// Long enough for the 40-tick level and pan glides of zv_amp to finish.
constexpr int settle = 5000;

using Inputs = std::array<float, 7>;

// Signal 1 V, envelope 1 V, no other modulation.
constexpr Inputs steady = {1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};

struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;
};

// A zv_amp (or zv_amp_tw3) record with its own port buffers, run block by block.
class Amp : public RecordHarness
{
public:
    explicit Amp(bool tw3 = false, const char* line = "44100 64 amp", int block = 64)
        : RecordHarness(tw3 ? create_zv_amp_tw3(line) : create_zv_amp(line), 9, block)
    {
    }

    // Each input sample k from inputs(k).
    template <class Source> Stereo play(int frames, Source inputs)
    {
        Stereo out;
        for (int start = 0; start < frames; start += block_)
        {
            const int count = std::min(block_, frames - start);
            for (int k = 0; k < count; ++k)
            {
                const Inputs values = inputs(start + k);
                for (int port = 0; port < 7; ++port)
                    buffers_[port][k] = values[port];
            }
            record_->process(record_, count);
            out.left.insert(out.left.end(), buffers_[7].begin(), buffers_[7].begin() + count);
            out.right.insert(out.right.end(), buffers_[8].begin(), buffers_[8].begin() + count);
        }
        return out;
    }

    Stereo play(int frames, const Inputs& inputs = steady)
    {
        return play(frames, [&inputs](int) { return inputs; });
    }

    // The steady gains of a level of 1 under those inputs.
    std::pair<float, float> gains(const Inputs& inputs = steady)
    {
        const Stereo out = play(settle, inputs);
        return {out.left.back(), out.right.back()};
    }
};

// Once the output first moves, the samples where it stays put: one per control interval, where a glide
// has landed and the next has not started.
std::vector<int> resting_samples(const std::vector<float>& out)
{
    std::vector<int> rests;
    bool moving = false;
    for (size_t k = 1; k < out.size(); ++k)
    {
        moving = moving || out[k] != out[k - 1];
        if (moving && out[k] == out[k - 1])
            rests.push_back(static_cast<int>(k));
    }
    return rests;
}
} // namespace

// A glide's plain ticks given as exact products agree with adding the step one tick at a time, for every
// value the run answers for: rising, falling, negative, a tie of half a float step, a step too small to move
// the value, runs that reach the edge of a binade and one that starts at its bottom.
TEST(ZvAmp, APlainRunGivesTheSumsOneTickAtATime)
{
    const struct
    {
        float x;
        float step;
    } cases[] = {
        {0.7f, 1.0e-4f},
        {0.7f, -3.3e-5f},
        {0.2f, 0.01f},
        {-0.3f, 2.0e-6f},
        {-0.3f, -2.0e-6f},
        {1.0f, 5.9604645e-8f},
        {0.99f, 1.0e-4f},
        {0.5f, -1.0e-6f},
        {0.75f, 1.0e-12f},
        {1.5f, 1.7881393e-7f},
        {3.0f, -0.02f},
        {0.99999982f, 5.9604645e-8f},
        {0.50000012f, -5.9604645e-8f},
        {0.25000003f, -1.0e-9f},
    };
    for (const auto& c : cases)
    {
        const t_plain_run run = plain_run(c.x, c.step, 5000);
        ASSERT_GE(run.count, 1) << c.x << " " << c.step;
        float sum = c.x;
        for (int k = 1; k <= run.count; ++k)
        {
            sum += c.step;
            ASSERT_EQ(run.first + static_cast<float>(k - 1) * run.quantum, sum)
                << c.x << " " << c.step << " " << k;
        }
    }
    // A run inside a binade answers for all it was asked.
    EXPECT_EQ(plain_run(0.7f, 1.0e-6f, 256).count, 256);
}

TEST(ZvAmp, SilentUntilALevelIsSet)
{
    Amp amp;
    const Stereo silent = amp.play(settle);
    EXPECT_EQ(*std::max_element(silent.left.begin(), silent.left.end()), 0.0f);
    amp.set(level, 1.0f);
    const Stereo out = amp.play(settle);
    EXPECT_NEAR(out.left.back(), pan_sine(0.125f), 1e-5f);
    EXPECT_NEAR(out.left.back(), 0.72f, 0.02f);
    EXPECT_EQ(out.left.back(), out.right.back());
}

// The pan law: x = ((1 - P) p + P) / 4 from the centre up, (p + 1) P / 4 below it; right = g s(x),
// left = g s(1/4 - x). Sums past the ends stay at the ends.
TEST(ZvAmp, PanGains)
{
    struct Case
    {
        float pan;
        float modulation; // through the LFO pan input at depth 1
        float x;
    };
    const Case cases[] = {
        {0.5f, 0.0f, 0.125f}, {0.0f, 0.0f, 0.0f},    {1.0f, 0.0f, 0.25f}, {0.75f, 1.0f, 0.25f},
        {0.6f, 1.0f, 0.25f},  {0.25f, -1.0f, 0.0f},  {0.1f, -1.0f, 0.0f}, {0.75f, -1.0f, 0.125f},
        {0.9f, -1.0f, 0.2f},  {0.25f, 1.0f, 0.125f}, {0.5f, -2.0f, 0.0f}, {0.3f, 2.0f, 0.225f},
        {0.9f, 3.0f, 0.25f},
    };
    for (const Case& c : cases)
    {
        Amp amp;
        amp.set(level, 1.0f);
        amp.set(pan_pot, c.pan);
        amp.set(pan_mod_lfo, 1.0f);
        Inputs inputs = steady;
        inputs[pan_lfo] = c.modulation;
        const auto [left, right] = amp.gains(inputs);
        EXPECT_NEAR(right, pan_sine(c.x), 1e-5f) << c.pan << ' ' << c.modulation;
        EXPECT_NEAR(left, pan_sine(0.25f - c.x), 1e-5f) << c.pan << ' ' << c.modulation;
        EXPECT_GE(left, 0.0f);
        EXPECT_GE(right, 0.0f);
    }
}

// The keyboard's pan term is limited to -1..1 before the others are added; envelope and LFO terms are not.
TEST(ZvAmp, KeyboardPanTermIsLimited)
{
    Amp amp;
    amp.set(level, 1.0f);
    amp.set(pan_pot, 0.1f);
    amp.set(pan_mod_kbd, 1.0f);
    amp.set(pan_mod_env, 0.5f);
    Inputs inputs = steady;
    inputs[pan_keyboard] = 5.0f;
    inputs[pan_envelope] = 1.0f;
    const auto [left, right] = amp.gains(inputs);
    const float x = (1.0f + 0.5f + 1.0f) * 0.25f * 0.1f;
    EXPECT_NEAR(right, pan_sine(x), 1e-5f);
    EXPECT_NEAR(left, pan_sine(0.25f - x), 1e-5f);
}

// Keyboard tracking e^(-K x pitch) (or e^(+K x pitch) inverted), LFO factor 1 + L x lfo (L negative when
// inverted), and the envelope amount E, which scales both the control gain and the output.
TEST(ZvAmp, AmplitudeModulation)
{
    struct Case
    {
        std::vector<std::pair<int, float>> settings;
        int input;
        float value;
        float factor;
    };
    const Case cases[] = {
        {{{amp_mod_kbd, 1.0f}}, amp_keyboard, 1.0f, std::exp(-1.0f)},
        {{{amp_mod_kbd, 1.0f}}, amp_keyboard, -1.0f, std::exp(1.0f)},
        {{{amp_mod_kbd, 0.5f}}, amp_keyboard, 1.2f, std::exp(-0.6f)},
        {{{amp_mod_kbd, 0.5f}, {amp_mod_kbd_inv, 1.0f}}, amp_keyboard, 2.0f, std::exp(1.0f)},
        {{{amp_mod_lfo, 0.5f}}, amp_lfo, 1.0f, 1.5f},
        {{{amp_mod_lfo, 0.5f}, {amp_mod_lfo_inv, 1.0f}}, amp_lfo, 1.0f, 0.5f},
        {{}, amp_envelope, 0.25f, 0.25f},
        {{{amp_mod_env, 0.5f}}, amp_envelope, 1.0f, 0.25f},
        {{{amp_mod_env, 0.0f}}, amp_envelope, 1.0f, 0.0f},
        {{{level, 2.0f}}, voice_signal, 0.5f, 1.0f},
    };
    for (const Case& c : cases)
    {
        Amp amp;
        amp.set(level, 1.0f);
        for (const auto& [id, value] : c.settings)
            amp.set(id, value);
        Inputs inputs = steady;
        inputs[c.input] = c.value;
        const auto [left, right] = amp.gains(inputs);
        EXPECT_NEAR(left, c.factor * pan_sine(0.125f), 1e-5f) << c.input << ' ' << c.value;
        EXPECT_EQ(left, right);
    }
}

// A level whose MIDI position is 0 fades the gain to 0, not to the bottom of its range, over 40 control
// updates of 101 samples.
TEST(ZvAmp, LevelAtMidiZeroFadesToSilence)
{
    Amp amp;
    amp.set(level, 1.0f);
    const float full = amp.gains().first;
    amp.setMidi(level, 0);
    const Stereo out = amp.play(settle);
    EXPECT_NEAR(out.left[20 * 101], full / 2.0f, 0.03f);
    EXPECT_GT(out.left[39 * 101], 0.0f);
    EXPECT_EQ(out.left[41 * 101], 0.0f);
    EXPECT_EQ(out.left.back(), 0.0f);
    EXPECT_TRUE(std::is_sorted(out.left.rbegin(), out.left.rend()));
}

// zv_amp updates its gains every 101 samples and glides each over 100; zv_amp_tw3 every 45 over 44.
TEST(ZvAmp, ControlIntervals)
{
    for (bool tw3 : {false, true})
    {
        Amp amp(tw3);
        amp.set(level, 1.0f);
        amp.play(settle);
        const Stereo out = amp.play(2000,
                                    [](int k)
                                    {
                                        Inputs inputs = steady;
                                        inputs[amp_envelope] = 1.0f - static_cast<float>(k) * 1e-4f;
                                        return inputs;
                                    });
        const std::vector<int> rests = resting_samples(out.left);
        const int period = tw3 ? 45 : 101;
        ASSERT_GT(rests.size(), 10u);
        for (size_t k = 1; k < rests.size(); ++k)
            EXPECT_EQ(rests[k] - rests[k - 1], period) << tw3;
    }
}

// While the envelope moves, each control update glides both gains over 100 ticks (44 for zv_amp_tw3) from
// the value reached, step = (target - start) / ticks, the sum taken one tick at a time and the last tick
// landing on the target. The signal is a power of two, so each output sample divided by it is its gain
// exactly. Gains rising, falling, crossing a power of two, by steps of many float steps and of a few, at
// block sizes that cut the glides anywhere.
TEST(ZvAmp, GlidingGainsAreTheirSumsTickByTick)
{
    const struct
    {
        bool tw3;
        int block;
        float from;  // envelope at the first sample
        float slope; // envelope change per sample
    } cases[] = {
        {false, 64, 0.9f, -1.0e-4f}, {false, 256, 0.3f, 2.0e-4f},   {false, 37, 0.51f, -3.0e-6f},
        {true, 256, 0.9f, -1.0e-4f}, {false, 1024, 0.6f, -1.0e-8f}, {true, 13, 0.26f, 1.0e-5f},
    };
    const float powers[] = {1.0f, 0.5f, 2.0f, 0.25f, -1.0f, 4.0f, -0.5f};
    for (const auto& c : cases)
    {
        Amp amp(c.tw3, "44100 64 amp", c.block);
        amp.set(level, 1.0f);
        amp.set(pan_pot, 0.3f);
        amp.play(settle);
        const auto inputs = [&](int k)
        {
            Inputs values = steady;
            values[voice_signal] = powers[k % 7];
            values[amp_envelope] = c.from + static_cast<float>(k) * c.slope;
            return values;
        };
        const int frames = 3000;
        const Stereo out = amp.play(frames, inputs);
        const int ticks = c.tw3 ? 44 : 100;
        for (const std::vector<float>* channel : {&out.left, &out.right})
        {
            std::vector<float> gain(frames);
            for (int k = 0; k < frames; ++k)
                gain[static_cast<size_t>(k)] = (*channel)[static_cast<size_t>(k)] / inputs(k)[voice_signal];
            // Updates fall on every (ticks + 1)th sample counted from creation; at one the gain still shows
            // the landing of the glide before.
            int checked = 0;
            for (int start = (ticks + 1) - settle % (ticks + 1); start + ticks < frames; start += ticks + 1)
            {
                const float target = gain[static_cast<size_t>(start + ticks)];
                const float step = (target - gain[static_cast<size_t>(start)]) / static_cast<float>(ticks);
                float sum = gain[static_cast<size_t>(start)];
                for (int t = 1; t < ticks; ++t)
                {
                    sum += step;
                    ASSERT_EQ(gain[static_cast<size_t>(start + t)], sum)
                        << c.tw3 << " " << c.block << " " << c.from << " " << start << " " << t;
                }
                ++checked;
            }
            EXPECT_GT(checked, 25) << c.block;
        }
    }
}

// Switched off, both outputs are silent; switched on again the gains come back after a reset.
TEST(ZvAmp, SwitchedOffAndReset)
{
    Amp amp;
    amp.set(level, 1.0f);
    amp.play(settle);
    amp.set(on_off, 0.0f);
    const Stereo off = amp.play(640);
    EXPECT_TRUE(std::all_of(off.left.begin(), off.left.end(), [](float x) { return x == 0.0f; }));
    EXPECT_TRUE(std::all_of(off.right.begin(), off.right.end(), [](float x) { return x == 0.0f; }));

    amp.set(on_off, 1.0f);
    amp.record()->reset(amp.record());
    const Stereo on = amp.play(200);
    EXPECT_EQ(on.left[0], 0.0f);
    EXPECT_NEAR(on.left[50], pan_sine(0.125f) / 2.0f, 0.01f);
    EXPECT_NEAR(on.left[150], pan_sine(0.125f), 1e-5f);
}

// Whatever the rate, modulation and block size, the outputs stay finite and never denormal.
TEST(ZvAmp, OutputStaysClean)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> wide(-4.0f, 4.0f);
    for (const char* line : {"44100 64 amp", "1 64 amp", "1000000 64 amp"})
    {
        for (int block : {1, 13, 1024})
        {
            for (bool tw3 : {false, true})
            {
                Amp amp(tw3, line, block);
                for (int id :
                     {level, amp_mod_kbd, amp_mod_lfo, pan_pot, pan_mod_kbd, pan_mod_env, pan_mod_lfo})
                    amp.set(id, std::fabs(wide(random)) / 4.0f);
                const Stereo out = amp.play(3000,
                                            [&](int)
                                            {
                                                Inputs inputs;
                                                for (float& x : inputs)
                                                    x = wide(random);
                                                return inputs;
                                            });
                for (const std::vector<float>* channel : {&out.left, &out.right})
                    for (float x : *channel)
                    {
                        ASSERT_TRUE(std::isfinite(x)) << line;
                        ASSERT_NE(std::fpclassify(x), FP_SUBNORMAL) << line;
                    }
            }
        }
    }
}

TEST(ZvAmp, PatchTextRoundTrip)
{
    Amp source;
    std::ostringstream fresh;
    source.record()->save(source.record(), fresh, "");
    EXPECT_EQ(fresh.str(), " on_off 1\n level 0\n amp_mod_kbd 0\n amp_mod_kbd_inv 0\n amp_mod_env 1\n"
                           " amp_mod_env_inv 0\n amp_mod_lfo 0\n amp_mod_lfo_inv 0\n pan_pot 0.5\n"
                           " pan_mod_kbd 0\n pan_mod_kbd_inv 0\n pan_mod_env 0\n pan_mod_env_inv 0\n"
                           " pan_mod_lfo 0\n pan_mod_lfo_inv 0\n");
    source.set(level, 1.25f);
    source.set(pan_pot, 0.3f);
    source.set(amp_mod_lfo, 0.75f);
    source.set(pan_mod_lfo_inv, 1.0f);
    std::ostringstream text;
    source.record()->save(source.record(), text, "  ");

    Amp copy(true);
    std::istringstream in(text.str() + "}\n");
    copy.record()->load(copy.record(), in);
    std::ostringstream again;
    copy.record()->save(copy.record(), again, "  ");
    EXPECT_EQ(again.str(), text.str());
    EXPECT_STREQ(copy.record()->type_name, "zv_amp");
}

TEST(ZvAmp, Registration)
{
    CTypeRepository registry;
    register_zv_amp_type(&registry);
    const QELModuleTypeUse* type = registry.findModuleType("zv_amp");
    ASSERT_NE(type, nullptr);
    // Texts, ports and messages are in the registry's reviewed dump; here the entry and what it makes.
    EXPECT_STREQ(type->getCategory()->getName(), "Envelopes");
    t_module* record = type->create("44100 1024 amp");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->input_count, 7);
    EXPECT_EQ(record->output_count, 2);
    module_free_tree(record);
}
