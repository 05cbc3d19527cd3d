// A mallet instrument built by a graph script (modulation hub, mallet, marimba bar), played by the built
// plug-in: silent until a key, a struck bar while it is held, damped after its release.

#include "plugin_fixture.h"
#include "tools/test_host/block_renderer.h"

#include <cmath>
#include <vector>

namespace
{
constexpr double mallet_marimba_rate = 44100.0;

int64_t mallet_marimba_frames(double seconds)
{
    return static_cast<int64_t>(seconds * mallet_marimba_rate);
}

double mallet_marimba_rms(const std::vector<float>& x, int64_t from, int64_t to)
{
    double sum = 0.0;
    for (int64_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

class MalletMarimba : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        useFixture("tarnwell_tw3_graph.lua", "mallet_marimba_graph.lua");
        useFixture("tarnwell_tw3_params.lua", "four_parameters.lua");
    }
};
} // namespace

TEST_F(MalletMarimba, AKeyStrikesTheBarAndItsReleaseDampsIt)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    ASSERT_NE(plugin, nullptr);
    BlockRenderer renderer(*plugin, 512);
    const std::vector<HostMidiMessage> midi = {{static_cast<int32_t>(mallet_marimba_frames(0.2)), 0x90, 60, 100},
                                               {static_cast<int32_t>(mallet_marimba_frames(0.8)), 0x80, 60, 0}};
    const std::vector<std::vector<float>> out = renderer.render(mallet_marimba_frames(1.6), midi);
    for (const std::vector<float>& side : out)
        for (float v : side)
            ASSERT_TRUE(std::isfinite(v));
    const std::vector<float>& left = out[0];
    EXPECT_LT(mallet_marimba_rms(left, 0, mallet_marimba_frames(0.19)), 1e-6);
    const double struck = mallet_marimba_rms(left, mallet_marimba_frames(0.2), mallet_marimba_frames(0.4));
    EXPECT_GT(struck, 1e-3);
    EXPECT_EQ(out[1], left);
    // Once the key is up the dampers fall on the bar.
    EXPECT_LT(mallet_marimba_rms(left, mallet_marimba_frames(1.4), mallet_marimba_frames(1.6)), 0.1 * struck);
}
