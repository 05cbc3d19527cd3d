// A graph script's note sequencer in the built plug-in, clocked by a transport that follows the host's tempo
// and transport, playing the analog voice.

#include "plugin_fixture.h"

#include <cmath>

namespace
{
constexpr int block = 512;
constexpr double sequencer_plugin_rate = 44100.0;

class SequencerInPlugin : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        useFixture("tarnwell_tw3_graph.lua", "sequencer_voice_graph.lua");
        useFixture("tarnwell_tw3_params.lua", "four_parameters.lua");
        plugin = start();
        ASSERT_NE(plugin, nullptr);
    }

    // Renders `seconds` in blocks with the host's transport moving on, and answers the left channel.
    std::vector<float> render(double seconds)
    {
        std::vector<float> left;
        StereoBuffer out(block);
        for (int64_t done = 0; done < static_cast<int64_t>(seconds * sequencer_plugin_rate); done += block)
        {
            plugin->processReplacing(nullptr, out.pointers(), block);
            host.advanceTransport(block);
            left.insert(left.end(), out.left.begin(), out.left.end());
        }
        return left;
    }

    // The frames at which sound starts after at least a tenth of a second of quiet, found in 64-frame
    // windows.
    static std::vector<long> onsets(const std::vector<float>& signal)
    {
        std::vector<long> found;
        int quiet = 1000;
        for (size_t start = 0; start + 64 <= signal.size(); start += 64)
        {
            float loudest = 0.0f;
            for (size_t k = start; k < start + 64; ++k)
                loudest = std::max(loudest, std::abs(signal[k]));
            const bool sounding = loudest > 0.005f;
            if (sounding && quiet * 64 >= sequencer_plugin_rate / 10)
                found.push_back(static_cast<long>(start));
            quiet = sounding ? 0 : quiet + 1;
        }
        return found;
    }

    std::unique_ptr<HostedPlugin> plugin;
};

TEST_F(SequencerInPlugin, PlaysABeatAtTheHostsTempoWhileTheHostPlays)
{
    host.setTimeInfo(makeTransport(sequencer_plugin_rate, 120.0, 0.0, false));
    const std::vector<float> stopped = render(1.0);
    EXPECT_TRUE(onsets(stopped).empty());

    struct Case
    {
        double tempo;
        double seconds;
    } cases[] = {{120.0, 2.6}, {60.0, 4.6}};
    for (const Case& c : cases)
    {
        host.setTimeInfo(makeTransport(sequencer_plugin_rate, c.tempo, 0.0, true));
        const std::vector<float> heard = render(c.seconds);
        const std::vector<long> notes = onsets(heard);
        ASSERT_GE(notes.size(), 4u) << c.tempo;
        // The host's start resets and starts the sequencer: a new one begins at step 1, which sounds; a
        // restarted one plays the silent step 0 first.
        EXPECT_LE(notes[0], 15.0 / c.tempo * sequencer_plugin_rate + 2 * block) << c.tempo;
        const double beat = 60.0 / c.tempo * sequencer_plugin_rate;
        for (size_t k = 1; k < notes.size(); ++k)
            EXPECT_NEAR(notes[k] - notes[k - 1], beat, 160.0) << c.tempo << " note " << k;

        // The host stops: the run gate falls, the sequencer stops at the next clock edge, the voice falls
        // silent.
        host.setTimeInfo(makeTransport(sequencer_plugin_rate, c.tempo, 0.0, false));
        render(0.2);
        EXPECT_TRUE(onsets(render(2.0)).empty()) << c.tempo;
    }
}
} // namespace
