#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lfo_expectations.h"
#include "modular/dsp/shared_random.h"
#include "modular/midi/midi_router.h"
#include "module_bench.h"
#include "modules/voice_modulation/zv_voltage_vibrato.h"
#include "rendering_fingerprint.h"

namespace
{
enum
{
    zv_voltage_vibrato_on_off = 65535,
    error = 2,
    delay = 3,
    fade = 4,
    zv_voltage_vibrato_frequency = 5,
    modwheel_depth = 6,
    amount = 7,
};

constexpr float pitch = 0.25f;
constexpr float sixth = 0.16666667f;

t_module* make_vibrato(int rate, int channel = 0)
{
    return create_zv_voltage_vibrato(
        (std::to_string(rate) + " 512 " + std::to_string(channel) + " vib").c_str());
}

// The vibrato alone: output minus the pitch input, over `frames` samples of the given gate.
std::vector<float> vibrato(ModuleBench& bench, const std::vector<float>& gate)
{
    const std::vector<float> pitches(gate.size(), pitch);
    const std::vector<std::vector<float>> inputs = {gate, pitches};
    std::vector<float> y = bench.render(static_cast<int>(gate.size()), 500, 1, &inputs);
    for (float& v : y)
        v -= pitch;
    return y;
}

float peak(const std::vector<float>& y, int from, int to)
{
    float largest = 0.0f;
    for (int j = from; j < to; ++j)
        largest = std::max(largest, std::fabs(y[static_cast<size_t>(j)]));
    return largest;
}
} // namespace

TEST(ZvVoltageVibrato, DefaultsPassThePitchThrough)
{
    ModuleBench bench(make_vibrato(44100));
    ASSERT_NE(bench.record(), nullptr);
    for (float v : vibrato(bench, std::vector<float>(5000, 1.0f)))
        ASSERT_EQ(v, 0.0f);
}

TEST(ZvVoltageVibrato, FixedAmountAtFiveHertzFromTheOnset)
{
    for (int rate : {44100, 48000})
    {
        SCOPED_TRACE(rate);
        ModuleBench bench(make_vibrato(rate));
        bench.sendDirect(amount, sixth);
        bench.sendDirect(zv_voltage_vibrato_frequency, 5.0f);
        const std::vector<float> v = vibrato(bench, std::vector<float>(static_cast<size_t>(rate), 1.0f));
        EXPECT_EQ(v[0], 0.0f);
        const double step = 5.0 / rate;
        for (int j : {1, rate / 40, rate / 20, rate / 10 + rate / 80})
            EXPECT_NEAR(v[static_cast<size_t>(j)], sixth * expected_sine(static_cast<float>(j * step)), 1e-3)
                << j;
    }
}

TEST(ZvVoltageVibrato, ARandomRateMakesAProportionallySmallerDepth)
{
    ModuleBench bench(make_vibrato(44100));
    bench.sendDirect(amount, sixth);
    bench.sendDirect(zv_voltage_vibrato_frequency, 5.0f);
    bench.sendDirect(error, 0.2f);
    std::vector<float> gate(44100 * 4, 1.0f);
    for (int note = 1; note < 4; ++note)
        std::fill(gate.begin() + note * 44100 - 100, gate.begin() + note * 44100, 0.0f);
    const std::vector<float> v = vibrato(bench, gate);
    for (int note = 1; note < 4; ++note)
    {
        SCOPED_TRACE(note);
        // Within a note after its first block: a depth of sixth * (2 - f) with f in 0.8..1.2.
        const float depth = peak(v, note * 44100 + 1000, note * 44100 + 30000);
        EXPECT_GE(depth, sixth * 0.8f * 0.999f);
        EXPECT_LE(depth, sixth * 1.2f * 1.001f);
    }
}

TEST(ZvVoltageVibrato, ModWheelPartOfTheDepth)
{
    MidiRouter* router = midi_router_create();
    ModuleBench bench(make_vibrato(44100));
    EXPECT_EQ(bench.record()->get_capability(bench.record(), midi_in), 1);
    bench.record()->set_capability(bench.record(), midi_in, router, 0);
    midi_router_state(router, 0)->modulation = 127;
    bench.sendDirect(modwheel_depth, 0.1f);
    bench.sendDirect(zv_voltage_vibrato_frequency, 5.0f);
    const std::vector<float> v = vibrato(bench, std::vector<float>(20000, 1.0f));
    EXPECT_NEAR(peak(v, 0, 20000), 0.1f, 1e-3);
    bench.record()->set_capability(bench.record(), midi_in, nullptr, 0);
    midi_router_free(router);
}

TEST(ZvVoltageVibrato, ProcessingBeforeARouterHasNoWheelPart)
{
    ModuleBench bench(make_vibrato(44100, 3));
    EXPECT_EQ(bench.record()->get_capability(bench.record(), midi_in), 3);
    bench.sendDirect(modwheel_depth, 0.1f);
    for (float v : vibrato(bench, std::vector<float>(5000, 1.0f)))
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(make_vibrato(44100, 99), nullptr);
}

TEST(ZvVoltageVibrato, DelayThenFadeInThenFadeOutAfterTheGate)
{
    for (int rate : {44100, 48000})
    {
        SCOPED_TRACE(rate);
        ModuleBench bench(make_vibrato(rate));
        bench.sendDirect(amount, sixth);
        bench.sendDirect(zv_voltage_vibrato_frequency, 10.0f);
        bench.sendDirect(delay, 0.5f);
        bench.sendDirect(fade, 1.0f);
        const int wait = rate / 2;
        const int rise = rate;
        std::vector<float> gate(static_cast<size_t>(wait + 2 * rise + rise / 2), 1.0f);
        std::fill(gate.begin() + wait + 2 * rise, gate.end(), 0.0f);
        const std::vector<float> v = vibrato(bench, gate);
        for (int j = 0; j <= wait; ++j)
            ASSERT_EQ(v[static_cast<size_t>(j)], 0.0f) << j;
        // The level rises by 1/rise a sample: a cycle of 10 Hz around the middle reaches half the depth.
        const int middle = wait + rise / 2;
        EXPECT_NEAR(peak(v, middle - rate / 20, middle + rate / 20), sixth * 0.5f, 0.01f);
        EXPECT_NEAR(peak(v, wait + rise + 100, wait + 2 * rise), sixth, 1e-3);
        // The gate falls: the level falls over `fade`, half way after half of it.
        const int fall = wait + 2 * rise;
        EXPECT_NEAR(peak(v, fall + rise / 4 - rate / 20, fall + rise / 4 + rate / 20), sixth * 0.75f, 0.01f);
    }
}

TEST(ZvVoltageVibrato, ANewOnsetDuringTheFadeOutWaitsTheDelayAgain)
{
    ModuleBench bench(make_vibrato(48000));
    bench.sendDirect(amount, sixth);
    bench.sendDirect(zv_voltage_vibrato_frequency, 10.0f);
    bench.sendDirect(delay, 0.5f);
    bench.sendDirect(fade, 1.0f);
    std::vector<float> gate(48000 * 4, 1.0f);
    std::fill(gate.begin() + 48000 * 2, gate.begin() + 48000 * 2 + 10000, 0.0f);
    const std::vector<float> v = vibrato(bench, gate);
    const int onset = 48000 * 2 + 10000;
    EXPECT_GT(peak(v, onset - 4800, onset), 0.05f);
    for (int j = onset + 1; j <= onset + 24000; ++j)
        ASSERT_EQ(v[static_cast<size_t>(j)], 0.0f) << j;
}

// From rest the level starts at 0, whatever an earlier delay left in it: a note struck again in the
// fade-out waits its delay (during which the level moves by the fade-out's step), is let go, the delay is
// switched off, and the next note's vibrato fades in over `fade` from nothing. It rises by at most depth /
// (fade x rate) a sample, so the first 1024 samples stay within 0.02 V here.
TEST(ZvVoltageVibrato, ANoteFromRestFadesItsVibratoInFromNothing)
{
    const int rate = 44100;
    const int delaySamples = rate / 2;
    const int fadeSamples = 17640; // 0.4 s
    const float depth = 2.0f * sixth;
    const struct
    {
        const char* how;
        int heldInDelay; // samples the struck-again note is held from its onset
    } cases[] = {{"held through the whole delay", delaySamples + 1},
                 {"let go half way through the delay", delaySamples / 2},
                 {"let go at once", 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.how);
        MidiRouter* router = midi_router_create();
        midi_router_state(router, 0)->modulation = 127;
        ModuleBench bench(make_vibrato(rate));
        bench.record()->set_capability(bench.record(), midi_in, router, 0);
        bench.sendDirect(amount, sixth);
        bench.sendDirect(modwheel_depth, sixth);
        bench.sendDirect(zv_voltage_vibrato_frequency, 10.0f);
        bench.sendDirect(delay, 0.5f);
        bench.sendDirect(fade, 0.4f);
        // A note long enough to hold its vibrato, let go for 0.1 s of the fade-out, struck again.
        std::vector<float> gate(static_cast<size_t>(2 * rate + rate / 10), 0.0f);
        std::fill(gate.begin(), gate.begin() + 2 * rate, 1.0f);
        gate.insert(gate.end(), static_cast<size_t>(c.heldInDelay), 1.0f);
        gate.insert(gate.end(), static_cast<size_t>(rate), 0.0f);
        vibrato(bench, gate);
        bench.sendDirect(delay, 0.0f);
        std::vector<float> note(static_cast<size_t>(rate), 1.0f);
        std::fill(note.begin(), note.begin() + 100, 0.0f);
        const std::vector<float> v = vibrato(bench, note);
        for (int i = 0; i < 4096; ++i)
            ASSERT_LE(std::fabs(v[static_cast<size_t>(100 + i)]), depth * i / fadeSamples + 1e-6f) << i;
        EXPECT_LE(peak(v, 100, 100 + 1024), 0.02f);
        // The fade-in ends at the whole depth.
        EXPECT_NEAR(peak(v, 100 + fadeSamples + 100, rate), depth, 1e-3);
        bench.record()->set_capability(bench.record(), midi_in, nullptr, 0);
        midi_router_free(router);
    }
}

TEST(ZvVoltageVibrato, SwitchedOffItCopiesThePitch)
{
    ModuleBench bench(make_vibrato(44100));
    bench.sendDirect(amount, sixth);
    bench.sendDirect(zv_voltage_vibrato_frequency, 5.0f);
    bench.sendInt(zv_voltage_vibrato_on_off, 0);
    for (float v : vibrato(bench, std::vector<float>(5000, 1.0f)))
        ASSERT_EQ(v, 0.0f);
}

TEST(ZvVoltageVibrato, PatchTextRoundTrips)
{
    ModuleBench bench(make_vibrato(44100));
    bench.sendDirect(amount, 0.1f);
    bench.sendDirect(zv_voltage_vibrato_frequency, 6.5f);
    bench.sendDirect(delay, 1.5f);
    const std::string saved = bench.save();
    EXPECT_EQ(saved.rfind("   on_off 1\n   error 0\n", 0), 0u) << saved;
    ModuleBench copy(make_vibrato(44100));
    copy.load(saved);
    EXPECT_EQ(copy.save(), saved);
}

// A reset ends the note wherever its vibrato stands: in the fade-in, held, or fading out after the gate. The
// next note's vibrato then plays as a fresh vibrato's does, sample for sample, its depth from the fixed
// amount and the mod wheel alike: from rest without a delay, after a delay (during which the level moves by
// the step the envelope last took), and with a random rate (whose factor sets the depth of the note's first
// block), the random draws being the same.
TEST(ZvVoltageVibrato, AfterAResetTheNextNotePlaysAsInAFreshVibrato)
{
    MidiRouter* router = midi_router_create();
    midi_router_state(router, 0)->modulation = 100;
    const struct
    {
        const char* how;
        float delaySeconds; // 0: off
        float error;
    } settings[] = {{"no delay", 0.0f, 0.0f}, {"a delay", 0.1f, 0.0f}, {"a random rate", 0.0f, 0.2f}};
    for (const auto& setting : settings)
    {
        SCOPED_TRACE(setting.how);
        const auto make = [&]
        {
            auto bench = std::make_unique<ModuleBench>(make_vibrato(44100));
            bench->record()->set_capability(bench->record(), midi_in, router, 0);
            bench->sendDirect(amount, 0.02f);
            bench->sendDirect(modwheel_depth, 0.05f);
            bench->sendDirect(fade, 0.15f);
            bench->sendDirect(zv_voltage_vibrato_frequency, 5.5f);
            bench->sendDirect(delay, setting.delaySeconds);
            bench->sendDirect(error, setting.error);
            return bench;
        };
        const int wait = static_cast<int>(setting.delaySeconds * 44100.0f);
        // A rest, then a note longer than the delay and the fade-in.
        std::vector<float> note(static_cast<size_t>(30000 + wait), 1.0f);
        std::fill(note.begin(), note.begin() + 500, 0.0f);
        std::unique_ptr<ModuleBench> fresh = make();
        shared_random_seed(9);
        const std::vector<float> expected = vibrato(*fresh, note);
        ASSERT_GT(peak(expected, 10000 + wait, 30000 + wait), 0.04f);

        const struct
        {
            const char* stage;
            int gateOn;  // frames with the gate up before the reset, after the delay
            int gateOff; // then frames with it down
        } cases[] = {{"fading in", 3000, 0}, {"held", 20000, 0}, {"fading out", 20000, 2000}};
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.stage);
            std::unique_ptr<ModuleBench> played = make();
            shared_random_seed(4);
            std::vector<float> before(static_cast<size_t>(wait + c.gateOn + c.gateOff), 0.0f);
            std::fill(before.begin(), before.begin() + wait + c.gateOn, 1.0f);
            vibrato(*played, before);
            played->record()->reset(played->record());
            shared_random_seed(9);
            EXPECT_EQ(vibrato(*played, note), expected);
            played->record()->set_capability(played->record(), midi_in, nullptr, 0);
        }
        fresh->record()->set_capability(fresh->record(), midi_in, nullptr, 0);
    }
    midi_router_free(router);
}

namespace
{
// Notes with onsets inside the fade-out, a pitch that glides, the mod wheel and the controls moving between
// blocks of uneven size, the depth at times 0: the vibrato's main promise under a player's hands. Answers
// the output.
std::vector<float> moving_vibrato()
{
    shared_random_seed(55);
    MidiRouter* router = midi_router_create();
    ModuleBench bench(make_vibrato(44100));
    bench.record()->set_capability(bench.record(), midi_in, router, 0);
    bench.sendDirect(fade, 0.15f);
    bench.sendDirect(zv_voltage_vibrato_frequency, 6.3f);
    const int notes[][2] = {{0, 20000}, {24000, 3000}, {27500, 30000}, {60000, 400}, {61000, 9000}};
    const int total = 76000;
    std::vector<float> gate(total, 0.0f);
    for (const auto& note : notes)
        std::fill(gate.begin() + note[0], gate.begin() + note[0] + note[1], 1.0f);
    std::vector<float> heard;
    const int blocks[] = {256, 100, 512, 37};
    for (int start = 0, b = 0; start < total; ++b)
    {
        const int n = std::min(blocks[b % 4], total - start);
        switch (b)
        {
        case 10:
            bench.sendDirect(amount, 0.05f);
            break;
        case 30:
            bench.sendDirect(modwheel_depth, 0.1f);
            midi_router_state(router, 0)->modulation = 90;
            break;
        case 50:
            bench.sendDirect(error, 0.1f);
            break;
        case 70:
            bench.sendDirect(zv_voltage_vibrato_frequency, 9.0f);
            bench.sendDirect(delay, 0.1f);
            break;
        case 100:
            bench.sendDirect(amount, 0.0f);
            midi_router_state(router, 0)->modulation = 0;
            break;
        case 130:
            midi_router_state(router, 0)->modulation = 127;
            bench.sendDirect(fade, 0.0f);
            break;
        case 160:
            bench.sendDirect(delay, 0.0f);
            bench.sendDirect(fade, 0.3f);
            break;
        case 200:
            bench.sendDirect(zv_voltage_vibrato_frequency, 0.5f);
            break;
        default:
            break;
        }
        for (int j = 0; j < n; ++j)
        {
            bench.in(1)[j] = gate[static_cast<size_t>(start + j)];
            bench.in(2)[j] = 0.3f + 1e-5f * static_cast<float>(start + j);
        }
        bench.run(n);
        heard.insert(heard.end(), bench.out(1), bench.out(1) + n);
        start += n;
    }
    bench.record()->set_capability(bench.record(), midi_in, nullptr, 0);
    midi_router_free(router);
    for (size_t j = 0; j < heard.size(); ++j)
        heard[j] -= 0.3f + 1e-5f * static_cast<float>(j);
    return heard;
}
} // namespace

// Held to what the vibrato rendered before its inner loop was made cheaper.
TEST(ZvVoltageVibrato, MovingControlsRenderAsBefore)
{
    expect_rendering("vibrato", moving_vibrato(),
                     {{0.0112887325, 0.0721926289, 0.0777613785, 0.0904996506, 0.0585016114, 0, 0.0301747663,
                       0.0678545942, 0.0678654682, 0.081100439, 0.0836246564, 0.0623033258, 0.0287764795,
                       0.00261674164, 0.0211563454, 0.030650305},
                      {0.0f,           -0.0318839252f, 0.0899213254f,  -0.0586368442f, 0.0265180469f,
                       -0.0631423593f, 0.110152423f,   0.0f,           0.0f,           0.0f,
                       0.0941827297f,  -0.0602522492f, -0.0387037396f, 0.0955502987f,  -0.0937078595f,
                       -0.0865837336f, -0.074374795f,  -0.0577104688f, -0.034578681f,  -0.000939548016f,
                       0.00157058239f, 0.0147744417f,  0.0302194357f,  0.030762434f}});
}
