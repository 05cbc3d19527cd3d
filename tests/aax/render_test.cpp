// Rendering through the bridge: audio, MIDI packets as VST events, transport and tempo as time info, the
// bypass, and what the render and parameter paths may not do, with the recording fake as the hosted library.

#include <vector>

#include <xmmintrin.h>

#include <gtest/gtest.h>

#include "realtime_probe.h"
#include "recording_host.h"

namespace
{
// Planar stereo buffers in the form the render call takes. The pointer array lives in the object
// and is filled anew by pointers(), so what it returns is good only while this Stereo lives and
// its vectors keep their storage.
struct Stereo
{
    explicit Stereo(int32_t frames, float fill = 0.0f) : left(frames, fill), right(frames, fill) {}
    float** pointers()
    {
        channels[0] = left.data();
        channels[1] = right.data();
        return channels;
    }
    std::vector<float> left;
    std::vector<float> right;
    float* channels[2] = {};
};
} // namespace

TEST(AaxRender, AnInstrumentRendersWithoutInputs)
{
    // The fake comes before the bridge in each test: its install sets the environment variable
    // that names the root folder, and the bridge's constructor creates and initialises the
    // instance. Destruction runs in reverse, so the bridge goes first.
    FakePluginInstall fake;
    HostedBridge bridge;
    // Inputs of 1.0 are offered on purpose, so that lastInputsGiven shows the bridge holding them
    // back rather than having none to pass.
    Stereo in(64, 1.0f), out(64);
    bridge.render(64, out.pointers(), in.pointers());
    EXPECT_EQ(fake.log->processCount, 1);
    EXPECT_EQ(fake.log->lastFrames, 64);
    EXPECT_FALSE(fake.log->lastInputsGiven);
    EXPECT_EQ(out.left, std::vector<float>(64, 0.25f));
    EXPECT_EQ(out.right, std::vector<float>(64, -0.25f));
}

// The hosted plug-in runs with denormals flushed; the host gets its own control word back.
TEST(AaxRender, TheBlockFlushesDenormalsAndRestoresTheHostsWord)
{
    FakePluginInstall fake;
    HostedBridge bridge;
    Stereo out(64);
    const unsigned entry = _mm_getcsr();
    // Exceptions masked and rounding toward zero, with both denormal bits clear. The unusual
    // rounding mode makes the word differ from the default, so a bridge that merely reset the
    // register would fail the last check.
    _mm_setcsr(0x7F80u);
    bridge.render(64, out.pointers());
    const unsigned after = _mm_getcsr();
    // The thread's own word returns before the expectations, so that nothing after the block runs
    // with the odd rounding.
    _mm_setcsr(entry);
    // The mask drops the low six bits, the sticky exception flags that any arithmetic may raise.
    // 0x8040 is flush-to-zero plus denormals-are-zero, added to the host's bits rather than
    // replacing them.
    EXPECT_EQ(fake.log->lastControlWord & 0xFFC0u, 0x7F80u | 0x8040u);
    EXPECT_EQ(after & 0xFFC0u, 0x7F80u);
}

TEST(AaxRender, AnEffectIsGivenTheHostsInputs)
{
    FakePluginInstall fake;
    // Set before the bridge exists, because the instance is made in the bridge's constructor.
    fake.log->setup.flags = effFlagsCanReplacing;
    HostedBridge bridge;
    Stereo in(32, 0.125f), out(32);
    bridge.render(32, out.pointers(), in.pointers());
    EXPECT_TRUE(fake.log->lastInputsGiven);
    EXPECT_EQ(out.left, std::vector<float>(32, 0.625f));
}

TEST(AaxRender, PacketsBecomeVstMidiEventsInTheirOrder)
{
    FakePluginInstall fake;
    HostedBridge bridge;
    AAX_CMidiPacket twoBytes = midi_packet(7, 0xd0, 99, 42);
    twoBytes.mLength = 2; // the third byte is copied all the same
    bridge.midi.packets = {midi_packet(5, 0x90, 60, 100, true), twoBytes};
    Stereo out(64);
    bridge.render(64, out.pointers());

    ASSERT_EQ(fake.log->eventCount, 2);
    const VstMidiEvent& first = fake.log->events[0];
    EXPECT_EQ(first.type, kVstMidiType);
    EXPECT_EQ(first.byteSize, 32);
    EXPECT_EQ(first.deltaFrames, 5);
    // Comes from the packet's immediate flag; the second packet leaves it unset and expects 0.
    EXPECT_EQ(first.flags, 1);
    EXPECT_EQ(first.noteLength, 0);
    EXPECT_EQ(first.noteOffset, 0);
    // midiData holds plain char, in which 0x90 is negative where char is signed, hence the cast.
    EXPECT_EQ(static_cast<unsigned char>(first.midiData[0]), 0x90);
    EXPECT_EQ(first.midiData[1], 60);
    EXPECT_EQ(first.midiData[2], 100);
    EXPECT_EQ(first.midiData[3], 0);
    EXPECT_EQ(first.detune, 0);
    EXPECT_EQ(first.noteOffVelocity, 64);
    EXPECT_EQ(first.reserved1 | first.reserved2, 0);
    const VstMidiEvent& second = fake.log->events[1];
    EXPECT_EQ(second.deltaFrames, 7);
    EXPECT_EQ(second.flags, 0);
    EXPECT_EQ(second.midiData[2], 42);

    // A block without MIDI sends no event list.
    fake.log->callCount = 0;
    // The previous render emptied the packet list, so this block has none. Only callCount was
    // reset, which is why processCount goes on to 2.
    bridge.render(64, out.pointers());
    EXPECT_TRUE(fake.calls(effProcessEvents).empty());
    EXPECT_EQ(fake.log->processCount, 2);
}

TEST(AaxRender, AtMostTenThousandPacketsPerBlock)
{
    FakePluginInstall fake;
    HostedBridge bridge;
    // One packet more than the limit. Data bytes follow the index, so the last one kept, 9999,
    // carries 15, while the dropped one would carry 16.
    for (uint32_t i = 0; i < 10001; ++i)
        bridge.midi.packets.push_back(midi_packet(i % 64, 0x90, static_cast<unsigned char>(i % 128), 1));
    Stereo out(64);
    bridge.render(64, out.pointers());
    EXPECT_EQ(fake.log->eventCount, 10000);
    EXPECT_EQ(fake.log->events[9999].midiData[1], static_cast<char>(9999 % 128));
}

TEST(AaxRender, BypassGivesExactSilenceAndDropsTheBlocksMidi)
{
    FakePluginInstall fake;
    HostedBridge bridge;
    bridge.wrapper->UpdateParameterNormalizedValue("MasterBypassID", 1.0);
    bridge.midi.packets = {midi_packet(0, 0x90, 60, 100)};
    // Filled with 0.5 so that the zeros must have been written by the bridge and not left over.
    Stereo out(48, 0.5f);
    bridge.render(48, out.pointers());
    EXPECT_EQ(out.left, std::vector<float>(48, 0.0f));
    EXPECT_EQ(out.right, std::vector<float>(48, 0.0f));
    EXPECT_EQ(fake.log->processCount, 0);
    EXPECT_TRUE(fake.calls(effProcessEvents).empty());

    bridge.wrapper->UpdateParameterNormalizedValue("MasterBypassID", 0.0);
    // The bypassed note is gone from the node too, so an event here could only come from one the
    // bridge had held back.
    bridge.render(48, out.pointers());
    EXPECT_EQ(fake.log->eventCount, 0);
    EXPECT_EQ(out.left[0], 0.25f);
}

// The hosted instance sees, inside each block, the playing flag, the tempo and the beat position at the
// block's start: 0 at each start, advancing by frames x tempo / (60 x rate) while playing, 0 while stopped.
TEST(AaxRender, TransportAndTempoReachTheTimeInfo)
{
    FakePluginInstall fake;
    HostedBridge bridge(48000.0f);
    bridge.transport.tempo = 150.0;
    // 480 x 150 / (60 x 48000) = 0.025 beats a block, so the playing run expects 0, 0.025 and
    // 0.05.
    const double step = 480.0 * 150.0 / (60.0 * 48000.0);
    struct Block
    {
        bool playing;
        double expectedBeat;
        // 0x400 marks the tempo valid; 0x602 adds the valid beat position (0x200) and the playing
        // flag (0x2).
        int32_t expectedFlags;
    } blocks[] = {
        {false, 0.0, 0x400},     {true, 0.0, 0x602},  {true, step, 0x602},
        {true, 2 * step, 0x602}, {false, 0.0, 0x400}, {true, 0.0, 0x602},
    };
    Stereo out(480);
    int number = 0;
    for (const Block& block : blocks)
    {
        bridge.transport.playing = block.playing;
        bridge.render(480, out.pointers());
        ASSERT_TRUE(fake.log->timeAnswered);
        EXPECT_NEAR(fake.log->lastTime.ppqPos, block.expectedBeat, 1e-12) << "block " << number;
        EXPECT_EQ(fake.log->lastTime.flags, block.expectedFlags) << "block " << number;
        EXPECT_EQ(fake.log->lastTime.tempo, 150.0);
        EXPECT_EQ(fake.log->lastTime.sampleRate, 48000.0);
        EXPECT_EQ(fake.log->lastTime.timeSigNumerator, 4);
        EXPECT_EQ(fake.log->lastTime.timeSigDenominator, 4);
        ++number;
    }

    // Without a transport the tempo stays and the instance is stopped.
    bridge.withTransport = false;
    // The transport object still says playing and now holds another tempo, so the old 150 and the
    // stopped flags show that neither is read without the node.
    bridge.transport.tempo = 90.0;
    bridge.render(480, out.pointers());
    EXPECT_EQ(fake.log->lastTime.tempo, 150.0);
    EXPECT_EQ(fake.log->lastTime.flags, 0x400);
}

TEST(AaxRender, RenderAndParameterCallsAllocateNothingAndTakeNoLock)
{
    // Without counting, the zeros expected below would prove nothing.
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot see allocations";
    FakePluginInstall fake;
    HostedBridge bridge;
    AEffect* effect = bridge.wrapper->hostedInstance();
    Stereo out(256);
    for (uint32_t i = 0; i < 300; ++i)
        bridge.midi.packets.push_back(midi_packet(i % 256, 0x90, 60, 100));
    bridge.transport.playing = true;
    // Kept aside because each render clears the node's packets.
    std::vector<AAX_CMidiPacket> packets = bridge.midi.packets;
    bridge.render(256, out.pointers()); // the first block
    // Room for the whole list, so that the refill inside the loop adds no allocation of the test's
    // own.
    bridge.midi.packets.reserve(packets.size());

    RealtimeProbe probe;
    probe.start();
    for (int block = 0; block < 8; ++block)
    {
        bridge.midi.packets.assign(packets.begin(), packets.end());
        bridge.render(256, out.pointers());
        bridge.wrapper->UpdateParameterNormalizedValue("1", 0.1 * block);
        // Takes effect from the next block: odd blocks switch the bypass on, so blocks 2, 4 and 6
        // render bypassed and the others render the plug-in. Both paths are thus probed.
        bridge.wrapper->UpdateParameterNormalizedValue("MasterBypassID", block % 2);
        // A whole edit gesture as the plug-in would make it, through its host callback. The
        // automation delegate applies a set request straight back to the wrapper, so that path
        // falls under the probe as well.
        fake.callHost(effect, audioMasterBeginEdit, 2, 0.0f);
        fake.callHost(effect, audioMasterAutomate, 2, 0.3f);
        fake.callHost(effect, audioMasterEndEdit, 2, 0.0f);
        fake.callHost(effect, audioMasterGetTime, 0, 0.0f);
    }
    // Stopped before the expectations, whose own allocations would otherwise be counted.
    probe.stop();
    EXPECT_EQ(probe.allocations(), 0u);
    EXPECT_EQ(probe.frees(), 0u);
    if (RealtimeProbe::countsLocks())
    {
        EXPECT_EQ(probe.locks(), 0u);
    }
}
