// An organ built by a graph script from tone wheels and magnetic pickups, played by the built plug-in.

#include "plugin_fixture.h"
#include "tone_measures.h"
#include "tools/test_host/block_renderer.h"

#include <cmath>
#include <vector>

namespace
{
using namespace tone_measures;

class ToneWheelOrgan : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        useFixture("tarnwell_tw3_graph.lua", "tone_wheel_organ_graph.lua");
        useFixture("tarnwell_tw3_params.lua", "four_parameters.lua");
    }
};
} // namespace

TEST_F(ToneWheelOrgan, KeyPlaysItsPitchAndOctaveThenFallsSilent)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    ASSERT_NE(plugin, nullptr);
    BlockRenderer renderer(*plugin, 512);
    const std::vector<HostMidiMessage> midi = {{0, 0x90, 69, 100},
                                               {static_cast<int32_t>(frames(0.5)), 0x80, 69, 0}};
    const std::vector<float> out = renderer.render(frames(1.0), midi)[0];
    const std::vector<float> held(out.begin() + frames(0.1), out.begin() + frames(0.5));
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(rms(held), 0.005);
    const double fundamental = magnitude_at(held, 440.0);
    const double octave = magnitude_at(held, 880.0);
    EXPECT_GT(fundamental, 10.0 * magnitude_at(held, 466.16));
    EXPECT_GT(octave, 10.0 * magnitude_at(held, 932.33));
    // The key contacts open within a few dozen milliseconds; the pickups' high-pass then settles.
    const std::vector<float> after(out.begin() + frames(0.8), out.end());
    EXPECT_LT(rms(after), 1e-4);
}
