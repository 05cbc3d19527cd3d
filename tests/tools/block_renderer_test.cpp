/*
 * Renders short stretches through the fake plug-in and checks what came out and what the plug-in
 * saw of its host. The fake turns a note-on into one non-zero sample, so a message's arrival frame
 * can be read straight from the audio, while the process level and transport come back through its
 * recorded state. That state describes the last block processed, so the transport tests pick
 * lengths of several blocks and work out where the last one starts.
 */
#include "tests/tools/fake_plugin_fixture.h"
#include "tools/test_host/block_renderer.h"

#include <cmath>

namespace
{
// Frames at which the fake marked a note-on in the left channel.
std::vector<int64_t> markedFrames(const AudioChannels& audio)
{
    std::vector<int64_t> frames;
    for (size_t i = 0; i < audio[0].size(); ++i)
        if (audio[0][i] != 0.0f)
            frames.push_back(static_cast<int64_t>(i));
    return frames;
}
} // namespace

// The messages are out of order and sit on the edges: 511 ends the first block of 512, 512 opens
// the second, and 2999 is the last frame rendered, offset 439 in a sixth, shorter block.
TEST_F(FakePluginTest, EventsArriveAtTheirFramesAcrossBlocks)
{
    auto plugin = makeOpenPlugin();
    plugin->switchOn(44100.0f, 512);
    BlockRenderer renderer(*plugin, 512);
    std::vector<HostMidiMessage> midi = {
        {2999, 0x90, 67, 127}, {0, 0x90, 60, 127},   {511, 0x90, 61, 127},  {512, 0x90, 62, 127},
        {1000, 0x80, 60, 0},   {1000, 0x90, 63, 64}, {3000, 0x90, 70, 127}, {-5, 0x90, 59, 127},
    };
    AudioChannels audio = renderer.render(3000, midi);
    ASSERT_EQ(audio.size(), 2u);
    ASSERT_EQ(audio[0].size(), 3000u);
    // Before the start counts as frame 0, where the later note-on of the same frame wins the mark.
    EXPECT_EQ(markedFrames(audio), (std::vector<int64_t>{0, 511, 512, 1000, 2999}));
    EXPECT_FLOAT_EQ(audio[1][511], 61 / 127.0f);
    EXPECT_FLOAT_EQ(audio[0][1000], 64 / 127.0f);
    EXPECT_FLOAT_EQ(audio[1][2999], 67 / 127.0f);
    // The message at the end of the render is not sent.
    EXPECT_EQ(stateOf(*plugin).eventsReceived, 7);
}

// One renderer serves lengths around its block of 100, with the note on the last frame: for 1234
// that is offset 33 of a final block of 34 frames. Length 0 puts the note at -1 and must yield
// empty channels.
TEST_F(FakePluginTest, RendersLengthsThatAreNotWholeBlocks)
{
    auto plugin = makeOpenPlugin();
    BlockRenderer renderer(*plugin, 100);
    for (int64_t frames : {0, 1, 99, 100, 101, 1234})
    {
        AudioChannels audio = renderer.render(frames, {{static_cast<int32_t>(frames - 1), 0x90, 1, 127}});
        ASSERT_EQ(audio[1].size(), static_cast<size_t>(frames));
        EXPECT_EQ(markedFrames(audio).size(), frames > 0 ? 1u : 0u) << frames;
    }
}

TEST_F(FakePluginTest, WithoutTimeInfoThePluginSeesNoTransport)
{
    auto plugin = makeOpenPlugin();
    BlockRenderer(*plugin, 64).render(64, {});
    FakePluginState state = stateOf(*plugin);
    EXPECT_EQ(state.hadTimeInfo, 0);
    // These are the flags the fake passes with its time request, so the host was asked even though
    // it had no time to give.
    EXPECT_EQ(host.lastTimeRequestFlags(), kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid);
    EXPECT_EQ(state.lastProcessLevel, kVstProcessLevelRealtime);
}

TEST_F(FakePluginTest, PlayingTransportMovesOnWithEveryBlock)
{
    auto plugin = makeOpenPlugin();
    host.setTimeInfo(makeTransport(48000.0, 120.0, 4.0, true));
    host.setProcessLevel(kVstProcessLevelOffline);
    BlockRenderer(*plugin, 1024).render(2500, {});
    FakePluginState state = stateOf(*plugin);
    ASSERT_EQ(state.hadTimeInfo, 1);
    EXPECT_EQ(state.lastProcessLevel, kVstProcessLevelOffline);
    // The last block starts after two of 1024 frames.
    EXPECT_DOUBLE_EQ(state.lastTimeInfo.ppqPos, 4.0 + 2048 * 120.0 / 60.0 / 48000.0);
    EXPECT_DOUBLE_EQ(state.lastTimeInfo.samplePos, 2048.0);
    EXPECT_EQ(state.lastTimeInfo.tempo, 120.0);
    EXPECT_EQ(state.lastTimeInfo.flags & kVstTransportPlaying, kVstTransportPlaying);
    // The host's own position has moved past the short last block of 452 frames too: 2500 frames
    // at 120 bpm and 48000 Hz are about 0.104 quarter notes.
    EXPECT_DOUBLE_EQ(host.timeInfo()->ppqPos, 4.0 + 2500 * 120.0 / 60.0 / 48000.0);
}

TEST_F(FakePluginTest, StoppedTransportStaysPut)
{
    auto plugin = makeOpenPlugin();
    host.setTimeInfo(makeTransport(44100.0, 90.0, 8.0, false));
    // 1000 frames take four blocks, so a position that crept on with the blocks would show by the
    // last one.
    BlockRenderer(*plugin, 256).render(1000, {});
    FakePluginState state = stateOf(*plugin);
    EXPECT_EQ(state.lastTimeInfo.ppqPos, 8.0);
    EXPECT_EQ(state.lastTimeInfo.flags & kVstTransportPlaying, 0);
    EXPECT_EQ(state.lastTimeInfo.tempo, 90.0);
}
