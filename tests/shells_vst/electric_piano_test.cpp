// An electric piano built by a graph script from electric piano voices, played by the built plug-in.

#include "plugin_fixture.h"
#include "tone_measures.h"
#include "tools/test_host/block_renderer.h"

#include <cmath>
#include <vector>

namespace
{
using namespace tone_measures;

// Renders MIDI notes through the plug-in and judges the sound by its level and by its strength at
// chosen frequencies. The graph and parameter scripts are swapped during set-up, before a test
// calls start(), so each instance is started with the fixtures in place.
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
    // The window skips the first 20 ms of the strike and ends before the release at 0.5 s, so only
    // the held note is measured.
    const std::vector<float> held(out.begin() + frames(0.02), out.begin() + frames(0.3));
    EXPECT_GT(rms(held), 1e-4);
    // The tone mode sits at 261.62 Hz times 2^0.75 for key 69: 440 Hz.
    const double fundamental = magnitude_at(held, 440.0);
    // 466.16 and 415.30 Hz are the semitones either side of 440, so a voice one key out of tune
    // fails here.
    EXPECT_GT(fundamental, 10.0 * magnitude_at(held, 466.16));
    EXPECT_GT(fundamental, 10.0 * magnitude_at(held, 415.30));
    // Released, the modes die within the 0.3 s release time.
    const std::vector<float> after(out.begin() + frames(0.8), out.end());
    // The window opens at 0.8 s, the release at 0.5 s plus 0.3 s. A held level of 0.1 allows
    // 1.01e-5; the 1e-7 term keeps the limit from shrinking to nothing for a quiet note.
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
    // Three and a half semitones up, about 320 Hz, lies midway between the keys, where neither has
    // its fundamental.
    const double between = magnitude_at(held, 261.62 * std::pow(2.0, 3.5 / 12.0));
    EXPECT_GT(c4, 10.0 * between);
    EXPECT_GT(g4, 10.0 * between);
}
