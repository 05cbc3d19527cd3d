// An instance switched on at one rate renders as a fresh instance at that rate, bit for bit, whatever rates
// it ran at before: the graph made at construction (at 44.1 kHz, before the host gives its rate) and one
// built again for a rate the host switched to must play alike. Both the product's own graph and the brass
// route of docs/brass.md, whose retuning the graph's build asks for.

#include "plugin_fixture.h"
#include "render_difference.h"
#include "tools/test_host/block_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr float rates[] = {44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f};
constexpr int32_t block = 512;

using render_difference::first_difference;

class PluginEarlierRates : public PluginTest
{
protected:
    // A chord a little after the start, released before the end: 0.3 s in all.
    AudioChannels session(HostedPlugin& plugin, float rate)
    {
        const auto release = static_cast<int32_t>(0.25 * rate);
        const std::vector<HostMidiMessage> midi = {
            {400, 0x90, 60, 100}, {400, 0x90, 67, 100}, {release, 0x80, 60, 0}, {release, 0x80, 67, 0}};
        return BlockRenderer(plugin, block).render(static_cast<int64_t>(0.3 * rate), midi);
    }

    // The session at `rate` after the instance was switched on at `before` (none: 0) and played `blocks`
    // silent blocks there, then switched off.
    AudioChannels renderAfter(float before, int blocks, float rate)
    {
        std::unique_ptr<HostedPlugin> plugin = host.createInstance();
        if (!plugin)
        {
            ADD_FAILURE() << "no instance";
            return {};
        }
        plugin->open();
        if (before > 0.0f)
        {
            plugin->switchOn(before, block);
            BlockRenderer(*plugin, block).render(static_cast<int64_t>(block) * blocks, {});
            plugin->switchOff();
        }
        plugin->switchOn(rate, block);
        return session(*plugin, rate);
    }

    // Every ordered pair of rates, against an instance fresh at the second rate. The earlier rate played
    // seven blocks or none, in turn, so that each rate is left both ways; TW3_EARLIER_RATES_BOTH=1 plays both
    // for every pair.
    void expectEveryPairRendersAsFresh()
    {
        const char* both = std::getenv("TW3_EARLIER_RATES_BOTH");
        const bool everyHistory = both != nullptr && std::strcmp(both, "1") == 0;
        int pair = 0;
        for (float rate : rates)
        {
            const AudioChannels fresh = renderAfter(0.0f, 0, rate);
            ASSERT_EQ(fresh.size(), 2u);
            ASSERT_GT(*std::max_element(fresh[0].begin(), fresh[0].end()), 0.01f) << "the chord sounds";
            for (float before : rates)
            {
                if (before == rate)
                    continue;
                for (int blocks : {0, 7})
                {
                    if (!everyHistory && blocks != (pair % 2 == 0 ? 7 : 0))
                        continue;
                    EXPECT_EQ(first_difference(renderAfter(before, blocks, rate), fresh), "")
                        << "at " << rate << " Hz after " << before << " Hz and " << blocks << " blocks";
                }
                ++pair;
            }
        }
    }
};
} // namespace

TEST_F(PluginEarlierRates, TheProductsGraphRendersAsAFreshInstanceWhateverRatesItRanAtBefore)
{
    expectEveryPairRendersAsFresh();
}

TEST_F(PluginEarlierRates, TheBrassRouteRendersAsAFreshInstanceWhateverRatesItRanAtBefore)
{
    useFixture("tarnwell_tw3_params.lua", "four_parameters.lua");
    useFixture("tarnwell_tw3_graph.lua", "brass_route_graph.lua");
    expectEveryPairRendersAsFresh();
}
