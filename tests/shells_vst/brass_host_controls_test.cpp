// The brass route with every parameter of its horn on a host control of its own, played as hosts play it:
// whatever a run of notes, bends, parameter writes, chunks and retunings left, a switch-off and on makes the
// instrument the one a fresh instance sent only the same writes, chunks and retunings is, bit for bit.

#include "asked_count.h"
#include "plugin_fixture.h"
#include "render_difference.h"
#include "tools/test_host/block_renderer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using render_difference::first_difference;

// The horn's host parameters, in the order of the fixture: 87 scalars.
constexpr int32_t hornParameters = 87;
constexpr int32_t tuneInstrument = 2;

// The route's horn in a monophonic time saver, which sleeps once the keyboard's gate and then the horn have
// been quiet for a while; the keyboard wakes it at a note.
const char* hornInATimeSaver = R"(  graph.attachPolyTimeSaver('keys')
  graph.polyTimeSaverCheck('keys', 1)
  graph.beginTimeSaver()
  graph.add('horn', 'brass')
  graph.endTimeSaver()
  graph.timeSaverCheck('horn', 1)
)";

// One step of a run: notes and bends go to the played instance only; the rest to both.
struct Step
{
    enum Kind
    {
        midi,
        write,
        chunk,
        tune,
    } kind;
    HostMidiMessage message;
    int32_t parameter;
    float value;
    // Frames rendered after the step: up to twelve times 64, in blocks of the run's size.
    int frames;
};

std::vector<Step> seeded_steps(uint32_t seed)
{
    std::mt19937 random(seed);
    auto below = [&random](uint32_t n) { return static_cast<int>(random() % n); };
    std::vector<Step> steps;
    int held = -1;
    for (int k = 0; k < 20; ++k)
    {
        Step step{Step::midi, {0, 0, 0, 0}, 0, 0.0f, 64 * (1 + below(12))};
        switch (below(10))
        {
        case 0:
        case 1:
        case 2:
            held = 48 + below(30);
            step.message = {0, 0x90, static_cast<uint8_t>(held), static_cast<uint8_t>(30 + below(98))};
            break;
        case 3:
            // A note off, or none: a key may stay down through the switch-off.
            step.message = {0, 0x80, static_cast<uint8_t>(held < 0 ? 60 : held), 0};
            break;
        case 4:
            step.message = {0, 0xE0, 0, static_cast<uint8_t>(below(128))};
            break;
        case 5:
        case 6:
        case 7:
            step.kind = Step::write;
            step.parameter = below(hornParameters);
            step.value = static_cast<float>(below(1001)) / 1000.0f;
            break;
        case 8:
            step.kind = Step::chunk;
            break;
        default:
            step.kind = Step::tune;
            break;
        }
        steps.push_back(step);
    }
    return steps;
}

class BrassHostControls : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        useFixture("tarnwell_tw3_params.lua", "brass_horn_parameters.lua");
        host.setProcessLevel(kVstProcessLevelUser);
    }

    // The route's graph, its horn in a time saver or not.
    void useGraph(bool timeSaver)
    {
        std::ifstream in(std::string(TW3_TEST_FIXTURES) + "/brass_route_graph.lua");
        std::stringstream text;
        text << in.rdbuf();
        std::string graph = text.str();
        const std::string horn = "  graph.add('horn', 'brass')\n";
        const size_t at = graph.find(horn);
        ASSERT_NE(at, std::string::npos);
        if (timeSaver)
            graph.replace(at, horn.size(), hornInATimeSaver);
        scripts.write("tarnwell_tw3_graph.lua", graph);
    }

    // The run's steps on a new instance (the played one takes the notes and bends, the fresh one not), then a
    // switch-off and on and the phrase: what the phrase renders.
    AudioChannels render(const std::vector<Step>& steps, bool played, float rate, int32_t block)
    {
        std::unique_ptr<HostedPlugin> plugin = host.createInstance();
        if (!plugin)
        {
            ADD_FAILURE() << "no instance";
            return {};
        }
        plugin->open();
        plugin->switchOn(rate, block);
        // A chunk as a session saved it, from the instance as it stands after the first blocks.
        BlockRenderer(*plugin, block).render(block, {});
        const std::vector<uint8_t> saved = plugin->getChunk();
        for (const Step& step : steps)
        {
            std::vector<HostMidiMessage> midi;
            switch (step.kind)
            {
            case Step::midi:
                if (played)
                    midi.push_back(step.message);
                break;
            case Step::write:
                plugin->setParameter(step.parameter, step.value);
                break;
            case Step::chunk:
                plugin->setChunk(saved);
                break;
            case Step::tune:
                plugin->setParameter(tuneInstrument, 0.0f);
                plugin->setParameter(tuneInstrument, 1.0f);
                break;
            }
            BlockRenderer(*plugin, block).render(step.frames, midi);
        }
        plugin->switchOff();
        plugin->switchOn(rate, block);
        const int32_t second = static_cast<int32_t>(rate);
        // The wheel is the host's, and stays where the host left it over a switch-off: the phrase begins
        // with it at the centre, as a transport's start puts it.
        const std::vector<HostMidiMessage> phrase = {
            {0, 0xE0, 0, 64},
            {200, 0x90, 60, 100},
            {second / 4, 0x90, 64, 80},
            {second / 4, 0x80, 60, 0},
            {second / 2, 0x80, 64, 0},
            {second / 2 + 400, 0x90, 55, 110},
            {second / 2 + 400, 0xE0, 0, 80},
        };
        return BlockRenderer(*plugin, block).render(second * 5 / 8, phrase);
    }
};
} // namespace

// Seeded runs at 44.1 kHz in blocks of 64 and at 48 kHz in blocks of 512, ten of each in a time saver: the
// phrase after the switch-off and on is the fresh instance's, bit for bit. TW3_HOST_CONTROL_SEEDS plays more.
TEST_F(BrassHostControls, ASwitchOnForgetsWhatWasPlayedWhateverTheHostControls)
{
    const int seeds = asked_count("TW3_HOST_CONTROL_SEEDS", 50, 100000);
    struct Setting
    {
        float rate;
        int32_t block;
    };
    for (bool timeSaver : {false, true})
    {
        useGraph(timeSaver);
        for (const Setting setting : {Setting{44100.0f, 64}, Setting{48000.0f, 512}})
        {
            const int count = timeSaver ? std::min(seeds, 10) : seeds;
            int same = 0;
            for (int seed = 1; seed <= count; ++seed)
            {
                SCOPED_TRACE(testing::Message()
                             << "seed " << seed << " at " << setting.rate << " Hz, blocks of "
                             << setting.block << (timeSaver ? ", in a time saver" : ""));
                const std::vector<Step> steps = seeded_steps(static_cast<uint32_t>(seed));
                const AudioChannels played = render(steps, true, setting.rate, setting.block);
                const AudioChannels fresh = render(steps, false, setting.rate, setting.block);
                const std::string apart = first_difference(played, fresh);
                same += apart.empty() ? 1 : 0;
                EXPECT_EQ(apart, "");
            }
            std::printf("%s, %g Hz, blocks of %d: %d of %d runs the same\n",
                        timeSaver ? "in a time saver" : "plain", setting.rate, setting.block, same, count);
        }
    }
}
