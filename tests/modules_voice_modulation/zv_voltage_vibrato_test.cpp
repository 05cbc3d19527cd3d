#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lfo_expectations.h"
#include "modular/midi_router.h"
#include "module_bench.h"
#include "modules/voice_modulation/zv_voltage_vibrato.h"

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
