// An electric piano built by a graph script from electric piano voices, played by the built plug-in.

#include "plugin_fixture.h"
#include "tools/test_host/block_renderer.h"

#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr double pi = 3.14159265358979323846;

int64_t frames(double seconds)
{
    return static_cast<int64_t>(seconds * rate);
}

// Magnitude of the component at `hz`, Hann-windowed (Goertzel), scaled to the sine's amplitude.
double magnitude_at(const std::vector<float>& x, double hz)
{
    const double c = 2.0 * std::cos(2.0 * pi * hz / rate);
    const double n = static_cast<double>(x.size());
    double s1 = 0.0;
    double s2 = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double s0 = (0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / n)) * x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2) * 4.0 / n;
}

double rms(const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

class ElectricPianoInstrument : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        useFixture("tarnwell_tw3_graph.lua", "electric_piano_graph.lua");
        useFixture("tarnwell_tw3_params.lua", "four_parameters.lua");
    }
};
} // namespace

TEST_F(ElectricPianoInstrument, KeyPlaysItsPitchThenFallsSilentAfterRelease)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    ASSERT_NE(plugin, nullptr);
    BlockRenderer renderer(*plugin, 512);
    const std::vector<HostMidiMessage> midi = {{0, 0x90, 69, 100},
                                               {static_cast<int32_t>(frames(0.5)), 0x80, 69, 0}};
    const std::vector<float> out = renderer.render(frames(1.0), midi)[0];
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
    const std::vector<float> held(out.begin() + frames(0.02), out.begin() + frames(0.3));
    EXPECT_GT(rms(held), 1e-4);
    // The tone mode sits at 261.62 Hz times 2^0.75 for key 69: 440 Hz.
    const double fundamental = magnitude_at(held, 440.0);
    EXPECT_GT(fundamental, 10.0 * magnitude_at(held, 466.16));
    EXPECT_GT(fundamental, 10.0 * magnitude_at(held, 415.30));
    // Released, the modes die within the 0.3 s release time.
    const std::vector<float> after(out.begin() + frames(0.8), out.end());
    EXPECT_LT(rms(after), 1e-4 * rms(held) + 1e-7);
}

TEST_F(ElectricPianoInstrument, TwoKeysSoundTogetherOnTheirOwnVoices)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    ASSERT_NE(plugin, nullptr);
    BlockRenderer renderer(*plugin, 512);
    const std::vector<HostMidiMessage> midi = {{0, 0x90, 60, 100}, {0, 0x90, 67, 100}};
    const std::vector<float> out = renderer.render(frames(0.5), midi)[0];
    const std::vector<float> held(out.begin() + frames(0.02), out.begin() + frames(0.4));
    // Keys 60 and 67: 261.62 Hz and 261.62 * 2^(7/12) Hz.
    const double c4 = magnitude_at(held, 261.62);
    const double g4 = magnitude_at(held, 261.62 * std::pow(2.0, 7.0 / 12.0));
    const double between = magnitude_at(held, 261.62 * std::pow(2.0, 3.5 / 12.0));
    EXPECT_GT(c4, 10.0 * between);
    EXPECT_GT(g4, 10.0 * between);
}
