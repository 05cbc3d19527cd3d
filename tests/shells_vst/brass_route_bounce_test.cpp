// The brass of docs/brass.md's route, bounced through the built plug-in as hosts drive it: the same notes at
// the same frames give the same samples whatever the host did before them (blocks before the first note,
// suspends and resumes, block-size changes, a chunk at load, a rate change, a pre-roll), with the pitch
// correction on and off.

#include "plugin_fixture.h"
#include "render_difference.h"
#include "tools/test_host/block_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr float bounceRate = 48000.0f;
// Past the frame a retuning asked at the graph's build would land at if nothing finished it (0.5 s).
constexpr int64_t bounceFrames = 26400;
// A chord as Ardour's note player gives it, a little after the bounce's start.
const std::vector<HostMidiMessage> chord = {{400, 0x90, 60, 100}, {400, 0x90, 67, 100}};

using render_difference::first_difference;

class BrassRouteBounce : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        useFixture("tarnwell_tw3_params.lua", "four_parameters.lua");
        // Ardour's bounce runs on its own thread, which it reports as the user's.
        host.setProcessLevel(kVstProcessLevelUser);
    }

    // The route's graph with the pitch correction as given.
    void useRoute(int correctPitch)
    {
        std::ifstream in(std::string(TW3_TEST_FIXTURES) + "/brass_route_graph.lua");
        std::stringstream text;
        text << in.rdbuf();
        std::string graph = text.str();
        const std::string line = "'correct_pitch', 1)";
        const size_t at = graph.find(line);
        ASSERT_NE(at, std::string::npos);
        graph.replace(at, line.size(), "'correct_pitch', " + std::to_string(correctPitch) + ")");
        scripts.write("tarnwell_tw3_graph.lua", graph);
    }

    // Blocks of silence, or of what a host sends as its transport starts (no note among it).
    void play(HostedPlugin& plugin, int32_t blockSize, int blocks, std::vector<HostMidiMessage> midi = {})
    {
        BlockRenderer(plugin, blockSize).render(static_cast<int64_t>(blockSize) * blocks, std::move(midi));
    }

    // Switched off and on again at another block size, as Ardour does before a bounce.
    void switchAgain(HostedPlugin& plugin, float rate, int32_t blockSize)
    {
        plugin.switchOff();
        plugin.switchOn(rate, blockSize);
    }

    // The chord bounced after whatever `before` did to a new, opened instance, which it leaves switched on.
    AudioChannels bounce(const std::function<void(HostedPlugin&)>& before, int32_t blockSize)
    {
        std::unique_ptr<HostedPlugin> plugin = host.createInstance();
        if (!plugin)
        {
            ADD_FAILURE() << "no instance";
            return {};
        }
        plugin->open();
        before(*plugin);
        return BlockRenderer(*plugin, blockSize).render(bounceFrames, chord);
    }

    // A session's saved chunk: what a fresh instance of the same graph hands out.
    std::vector<uint8_t> savedChunk()
    {
        std::unique_ptr<HostedPlugin> plugin = start();
        return plugin ? plugin->getChunk() : std::vector<uint8_t>{};
    }
};
} // namespace

TEST_F(BrassRouteBounce, TheSameNotesRenderTheSameWhateverTheHostDidBefore)
{
    struct Pattern
    {
        const char* name;
        std::function<void(HostedPlugin&)> before;
        int32_t bounceBlock;
    };
    AudioChannels corrected;
    for (int correctPitch : {1, 0})
    {
        SCOPED_TRACE(correctPitch);
        useRoute(correctPitch);
        const std::vector<uint8_t> chunk = savedChunk();
        ASSERT_FALSE(chunk.empty());
        const std::vector<HostMidiMessage> transportStart = {
            {0, 0xB0, 121, 0}, {0, 0xB0, 64, 0}, {0, 0xE0, 0, 64}, {0, 0xB0, 123, 0}};
        const Pattern patterns[] = {
            {"switched off and on at a larger block",
             [&](HostedPlugin& p)
             {
                 p.switchOn(bounceRate, 1024);
                 switchAgain(p, bounceRate, 8192);
             },
             8192},
            {"a silent block, then switched off and on at a larger block",
             [&](HostedPlugin& p)
             {
                 p.switchOn(bounceRate, 1024);
                 play(p, 1024, 1);
                 switchAgain(p, bounceRate, 8192);
             },
             8192},
            {"a session re-loaded: three blocks and its chunk, then switched off and on",
             [&](HostedPlugin& p)
             {
                 p.switchOn(bounceRate, 1024);
                 play(p, 1024, 3);
                 p.setChunk(chunk);
                 switchAgain(p, bounceRate, 8192);
             },
             8192},
            {"its chunk before the first switch-on",
             [&](HostedPlugin& p)
             {
                 p.setChunk(chunk);
                 p.switchOn(bounceRate, 512);
             },
             512},
            {"a pre-roll of a quarter second",
             [&](HostedPlugin& p)
             {
                 p.switchOn(bounceRate, 256);
                 play(p, 256, 47);
             },
             256},
            {"silent blocks past the retuning's half second",
             [&](HostedPlugin& p)
             {
                 p.switchOn(bounceRate, 1000);
                 play(p, 1000, 30);
             },
             1000},
            {"a transport's controllers before the first note",
             [&](HostedPlugin& p)
             {
                 p.switchOn(bounceRate, 64);
                 play(p, 64, 3, transportStart);
             },
             64},
            {"blocks at another rate, then switched on at the bounce's",
             [&](HostedPlugin& p)
             {
                 p.switchOn(44100.0f, 512);
                 play(p, 512, 4);
                 switchAgain(p, bounceRate, 1024);
             },
             1024},
        };
        const AudioChannels fresh = bounce([&](HostedPlugin& p) { p.switchOn(bounceRate, 1024); }, 1024);
        ASSERT_EQ(fresh.size(), 2u);
        double peak = 0.0;
        for (float x : fresh[0])
            peak = std::max(peak, static_cast<double>(std::fabs(x)));
        ASSERT_GT(peak, 0.01) << "the chord sounds";
        // The correction acts within the bounce, on notes in its reach: the retuning is in place.
        if (correctPitch == 1)
            corrected = fresh;
        else
            EXPECT_NE(first_difference(fresh, corrected), "") << "the correction leaves the chord alone";
        for (const Pattern& pattern : patterns)
            EXPECT_EQ(first_difference(bounce(pattern.before, pattern.bounceBlock), fresh), "")
                << pattern.name;
    }
}

// Notes played before a switch-on: a host's export makes one, and the second export of a track (or one made
// after the track was played live) must give the first export's samples. Each pattern plays at the rate the
// bounce is made at, then the host switches off and on; the chord after it is compared with a fresh
// instance's, bit for bit, at three rates and with the pitch correction on and off.
TEST_F(BrassRouteBounce, NotesPlayedBeforeASwitchOnChangeNoLaterNote)
{
    struct Pattern
    {
        const char* name;
        // Notes as (note, from, to) in seconds, then the seconds rendered in all.
        std::vector<std::array<double, 3>> notes;
        double seconds;
    };
    const Pattern patterns[] = {
        {"note 48 for 0.2 s", {{48, 0.0, 0.2}}, 0.4},
        {"the chord held 1 s", {{60, 0.0, 1.0}, {67, 0.0, 1.0}}, 1.2},
        {"55 and 62 for 0.3 s, then 72", {{55, 0.0, 0.3}, {62, 0.0, 0.3}, {72, 0.35, 0.6}}, 0.7},
        {"note 48 for 0.2 s, then 3 s of silence", {{48, 0.0, 0.2}}, 3.2},
    };
    constexpr int32_t block = 512;
    for (int correctPitch : {1, 0})
    {
        useRoute(correctPitch);
        for (float rate : {44100.0f, 48000.0f, 96000.0f})
        {
            SCOPED_TRACE(testing::Message() << "correct_pitch " << correctPitch << ", " << rate << " Hz");
            const int64_t frames = static_cast<int64_t>(0.55 * rate);
            const std::vector<HostMidiMessage> bounced = {{400, 0x90, 60, 100}, {400, 0x90, 67, 100}};
            auto render = [&](const Pattern* pattern)
            {
                std::unique_ptr<HostedPlugin> plugin = host.createInstance();
                if (!plugin)
                    return AudioChannels{};
                plugin->open();
                plugin->switchOn(rate, block);
                if (pattern != nullptr)
                {
                    std::vector<HostMidiMessage> midi;
                    for (const auto& n : pattern->notes)
                    {
                        const auto note = static_cast<uint8_t>(n[0]);
                        midi.push_back({static_cast<int32_t>(n[1] * rate), 0x90, note, 100});
                        midi.push_back({static_cast<int32_t>(n[2] * rate), 0x80, note, 0});
                    }
                    std::sort(midi.begin(), midi.end(),
                              [](const HostMidiMessage& a, const HostMidiMessage& b)
                              { return a.frame < b.frame; });
                    BlockRenderer(*plugin, block).render(static_cast<int64_t>(pattern->seconds * rate), midi);
                    switchAgain(*plugin, rate, block);
                }
                return BlockRenderer(*plugin, block).render(frames, bounced);
            };
            const AudioChannels fresh = render(nullptr);
            ASSERT_EQ(fresh.size(), 2u);
            ASSERT_GT(*std::max_element(fresh[0].begin(), fresh[0].end()), 0.01f) << "the chord sounds";
            for (const Pattern& pattern : patterns)
                EXPECT_EQ(first_difference(render(&pattern), fresh), "") << pattern.name;
        }
    }
}
