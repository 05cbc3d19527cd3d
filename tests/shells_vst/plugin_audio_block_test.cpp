// Audio blocks of the built library: chunks of at most 1024 frames with the host's MIDI at its frames, and
// output buffers a host leaves out.

#include "environment_setting.h"
#include "plugin_fixture.h"

#include <fstream>

namespace
{
HostMidiMessage plugin_audio_block_note_on(int32_t frame, uint8_t key)
{
    return {frame, 0x90, key, 100};
}

HostMidiMessage plugin_audio_block_note_off(int32_t frame, uint8_t key)
{
    return {frame, 0x80, key, 0};
}
} // namespace

// The DSP's own view of the blocks, through the probe graph's log.
class PluginAudioBlock : public PluginWithTestScripts
{
protected:
    void SetUp() override
    {
        PluginWithTestScripts::SetUp();
        useFixture("tarnwell_tw3_graph.lua", "block_probe_graph.lua");
        logPath = scripts.folder() + "/blocks.log";
        set_test_environment("TW3_BLOCK_PROBE_LOG", logPath.c_str());
    }
    void TearDown() override { set_test_environment("TW3_BLOCK_PROBE_LOG", nullptr); }

    // The lines logged since the last call.
    std::vector<std::string> newBlocks()
    {
        std::ifstream in(logPath);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(seen), lines.end());
        seen = lines.size();
        return fresh;
    }

    std::string logPath;
    size_t seen = 0;
};

using Blocks = std::vector<std::string>;

TEST_F(PluginAudioBlock, ALongBlockReachesTheDspInChunksWithItsMidi)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    newBlocks();
    plugin->sendMidi({plugin_audio_block_note_on(100, 72), plugin_audio_block_note_off(600, 72),
                      plugin_audio_block_note_on(1100, 74), plugin_audio_block_note_off(1600, 74),
                      plugin_audio_block_note_on(2100, 76), plugin_audio_block_note_off(2300, 76),
                      plugin_audio_block_note_on(2600, 77)});
    StereoBuffer out(2500);
    plugin->processReplacing(nullptr, out.pointers(), 2500);
    EXPECT_EQ(newBlocks(), (Blocks{"1024 100", "1024 76", "452 52"}));

    // The event past the block's end arrives in the next one.
    plugin->processReplacing(nullptr, out.pointers(), 2500);
    EXPECT_EQ(newBlocks(), (Blocks{"1024 100", "1024", "452"}));
}

TEST_F(PluginAudioBlock, OnlyMidiEventsAreTaken)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    newBlocks();
    EXPECT_EQ(plugin->processEvents(nullptr), 1);

    char dump[] = {'\xf0', 0x7e, 0x7f, '\xf7'};
    VstMidiSysexEvent sysex{kVstSysExType, sizeof(VstMidiSysexEvent), 10, 0, 4, 0, dump, 0};
    VstMidiEvent early{};
    early.type = kVstMidiType;
    early.byteSize = sizeof(VstMidiEvent);
    early.deltaFrames = -40; // before the block: played at its start
    early.midiData[0] = static_cast<char>(0x90);
    early.midiData[1] = 72;
    early.midiData[2] = 90;
    VstEventList<3> list;
    list.numEvents = 3;
    list.events[0] = reinterpret_cast<VstEvent*>(&sysex);
    list.events[1] = nullptr;
    list.events[2] = reinterpret_cast<VstEvent*>(&early);
    EXPECT_EQ(plugin->processEvents(list.as_vst_events()), 1);

    StereoBuffer out(64);
    plugin->processReplacing(nullptr, out.pointers(), 64);
    EXPECT_EQ(newBlocks(), (Blocks{"64 0"}));
}

TEST_F(PluginAudioBlock, ABlockWithoutOutputsRendersNothingAndLetsItsMidiGo)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    newBlocks();
    plugin->sendMidi({plugin_audio_block_note_on(10, 72), plugin_audio_block_note_on(300, 74)});
    plugin->processReplacing(nullptr, nullptr, 256);
    float* none[2] = {nullptr, nullptr};
    plugin->processReplacing(nullptr, none, 0);
    EXPECT_TRUE(newBlocks().empty());

    StereoBuffer out(100);
    plugin->processReplacing(nullptr, out.pointers(), 100);
    EXPECT_EQ(newBlocks(), (Blocks{"100 44"}));
}

// A host that switches the instrument off renders no blocks for the notes it struck before: those note-ons
// go with the switch-off, whether no block came for them or they lay past the end of the last block, and
// whatever the host does before switching on again. What it sends once off is for the blocks after, and
// plays there.
TEST_F(PluginAudioBlock, NotesSentBeforeASwitchOffGoWithIt)
{
    enum Step
    {
        noteAt10,
        noteAt100,
        block,
        off,
        restore,
        on,
        onAt96k,
    };
    const struct
    {
        const char* route;
        std::vector<Step> steps;
        Blocks after;
    } routes[] = {
        {"note, off, on", {noteAt10, off, on}, {"64"}},
        {"note, off, restore, on", {noteAt10, off, restore, on}, {"64"}},
        {"note, off, on at another rate", {noteAt10, off, onAt96k}, {"64"}},
        {"note past a block, block, off, on", {noteAt100, block, off, on}, {"64"}},
        {"note, off, off, on", {noteAt10, off, off, on}, {"64"}},
        {"off, note, on", {off, noteAt10, on}, {"64 10"}},
        {"note, off, on, note", {noteAt100, off, on, noteAt10}, {"64 10"}},
    };
    for (const auto& route : routes)
    {
        SCOPED_TRACE(route.route);
        std::unique_ptr<HostedPlugin> plugin = start();
        ASSERT_TRUE(plugin);
        StereoBuffer out(64);
        for (const Step step : route.steps)
            switch (step)
            {
            case noteAt10:
                plugin->sendMidi({plugin_audio_block_note_on(10, 72)});
                break;
            case noteAt100:
                plugin->sendMidi({plugin_audio_block_note_on(100, 74)});
                break;
            case block:
                plugin->processReplacing(nullptr, out.pointers(), 64);
                break;
            case off:
                plugin->mainsChanged(false);
                break;
            case restore:
            {
                const std::vector<uint8_t> chunk = plugin->getChunk();
                ASSERT_EQ(plugin->setChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
                break;
            }
            case on:
                plugin->switchOn(44100.0f, 1024);
                break;
            case onAt96k:
                plugin->switchOn(96000.0f, 1024);
                break;
            }
        newBlocks();
        plugin->processReplacing(nullptr, out.pointers(), 64);
        EXPECT_EQ(newBlocks(), route.after);
    }
}

TEST_F(PluginAudioBlock, DoublePrecisionIsNotTouched)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    std::vector<double> left(64, 0.5), right(64, 0.5);
    double* outputs[2] = {left.data(), right.data()};
    plugin->processDoubleReplacing(nullptr, outputs, 64);
    EXPECT_EQ(left, std::vector<double>(64, 0.5));
    EXPECT_EQ(right, std::vector<double>(64, 0.5));
}

using PluginOutput = PluginWithTestScripts;

// The missing channel is rendered aside; the given one still plays and nothing is written past it.
TEST_F(PluginOutput, AHostGivingOneChannelGetsThatOneRendered)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    plugin->sendMidi({plugin_audio_block_note_on(0, 69)});
    for (int missing : {1, 0})
    {
        std::vector<float> given(4096, 9.0f);
        float* outputs[2] = {};
        outputs[1 - missing] = given.data();
        plugin->processReplacing(nullptr, outputs, 4096);
        float loudest = 0.0f;
        for (float sample : given)
            loudest = std::max(loudest, std::abs(sample));
        EXPECT_GT(loudest, 0.01f) << missing;
        EXPECT_LE(loudest, 1.0f) << missing;
    }
}

// The controller script sees the host's transport in its shared slots: playing (136) and tempo (137).
TEST_F(PluginOutput, TheHostsTransportReachesTheController)
{
    scripts.write("synth_controller.lua",
                  "callbacks = { saveState = function() "
                  "return synth.getDSPAtomicSlot(136) .. ' ' .. synth.getDSPAtomicSlot(137) "
                  "end }");
    std::unique_ptr<HostedPlugin> plugin = start();
    StereoBuffer out(256);
    const auto transportSeen = [&]
    {
        plugin->processReplacing(nullptr, out.pointers(), 256);
        const std::vector<uint8_t> state = plugin->getChunk();
        return std::string(state.begin(), state.end());
    };
    host.setTimeInfo(makeTransport(48000.0, 97.5, 8.0, true));
    EXPECT_EQ(transportSeen(), "1 97.5");
    EXPECT_EQ(host.lastTimeRequestFlags(), kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid);
    host.setTimeInfo(std::nullopt);
    EXPECT_EQ(transportSeen(), "0 120");
}

using ProductSwitchOff = PluginTest;

// The product's own instrument, as a host that stops meets it: a note sent for a block the host never
// renders, a switch-off, the project's state restored and a switch-on. Nothing sounds in the half second
// after, and a note struck then plays sample for sample as in an instance that never heard the first.
TEST_F(ProductSwitchOff, ANoteSentBeforeASwitchOffIsNotHeardAfterIt)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    std::unique_ptr<HostedPlugin> fresh = start();
    ASSERT_TRUE(plugin && fresh);
    const std::vector<uint8_t> state = plugin->getChunk();
    plugin->sendMidi({{0, 0x90, 60, 100}});
    plugin->switchOff();
    for (HostedPlugin* instance : {plugin.get(), fresh.get()})
        ASSERT_EQ(instance->setChunk(state), static_cast<VstIntPtr>(state.size()));
    plugin->switchOn(44100.0f, 1024);
    // Half a second, then a note and half a second of it.
    const auto play = [](HostedPlugin& instance, std::vector<float>& before, std::vector<float>& note)
    {
        StereoBuffer out(512);
        for (int block = 0; block < 86; ++block)
        {
            if (block == 43)
                instance.sendMidi({{0, 0x90, 64, 100}});
            instance.processReplacing(nullptr, out.pointers(), 512);
            std::vector<float>& heard = block < 43 ? before : note;
            heard.insert(heard.end(), out.left.begin(), out.left.end());
            heard.insert(heard.end(), out.right.begin(), out.right.end());
        }
    };
    std::vector<float> before, note, freshBefore, freshNote;
    play(*plugin, before, note);
    play(*fresh, freshBefore, freshNote);
    float loudest = 0.0f;
    for (float sample : before)
        loudest = std::max(loudest, std::abs(sample));
    EXPECT_LT(loudest, 1e-6f);
    ASSERT_GT(*std::max_element(freshNote.begin(), freshNote.end()), 0.01f);
    EXPECT_EQ(note, freshNote);
}
