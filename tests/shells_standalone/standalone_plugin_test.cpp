/*
 * Drives the stand-alone plug-in the way an audio device and a MIDI input would, with neither
 * present. Messages enter through collectMidi, the next render hands them to the plug-in as
 * events, and lastEvents shows what that block delivered. The fixture opens and starts a fresh
 * plug-in for each test; play renders block after block and keeps the left channel. The tests
 * cover the host callback, event contents, pitch, output counts, and what a block may do on the
 * device's thread.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

#include <xmmintrin.h>

#include "loudest_frequency.h"
#include "realtime_probe.h"
#include "script_install.h"
#include "shells/standalone/standalone_plugin.h"

namespace
{
// Used both to start the plug-in and to turn seconds into frames, so the pitch test depends on the
// two agreeing.
constexpr double sampleRate = 44100.0;

const VstMidiEvent& event_at(const VstEvents& events, int i)
{
    return *reinterpret_cast<const VstMidiEvent*>(vst_event_at(events, i));
}
} // namespace

TEST(StandaloneHostCallback, AnswersTheVersionAndOurProductStringOnly)
{
    EXPECT_EQ(standaloneHostCallback(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f), 1);
    // Filled beforehand, so an answer of 1 without a written string would fail the comparison
    // below.
    char product[64] = "unchanged";
    EXPECT_EQ(standaloneHostCallback(nullptr, audioMasterGetProductString, 0, 0, product, 0.0f), 1);
    EXPECT_STREQ(product, "QEL Marrow Host");
    EXPECT_EQ(standaloneHostCallback(nullptr, audioMasterGetProductString, 0, 0, nullptr, 0.0f), 0);
    // No time information (the transport stays stopped), no process level, no vendor, no automation.
    for (int32_t opcode : {0, 6, 7, 23, 32, 34, 43, 44})
        EXPECT_EQ(standaloneHostCallback(nullptr, opcode, 0, 0, product, 0.0f), 0) << opcode;
}

class StandalonePluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plugin = std::make_unique<StandalonePlugin>();
        // A fatal failure here also keeps the test's body from running, so no test renders with a
        // plug-in that did not open.
        ASSERT_TRUE(plugin->open());
        plugin->start(sampleRate);
    }

    // The length comes from the braces at the call, which lets a test send messages of a wrong
    // length too. The answer is whether the message was accepted.
    bool send(std::vector<uint8_t> bytes)
    {
        return plugin->collectMidi(bytes.data(), static_cast<int>(bytes.size()));
    }

    // `seconds` of the plug-in's left channel in blocks of `block` frames.
    std::vector<float> play(double seconds, int block)
    {
        std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
        std::vector<float> recorded;
        // Only whole blocks are rendered, so the recording can run past the time asked for: 1
        // second in blocks of 256 gives 173 blocks, 44288 samples.
        while (recorded.size() < static_cast<size_t>(seconds * sampleRate))
        {
            float* outputs[2] = {left.data(), right.data()};
            plugin->render(outputs, 2, block);
            recorded.insert(recorded.end(), left.begin(), left.end());
        }
        return recorded;
    }

    // Declared before the plug-in, so it is made first and destroyed last, and outlives the
    // plug-in that SetUp opens.
    ScriptInstall scripts;
    std::unique_ptr<StandalonePlugin> plugin;
};

// The device's thread gets its own control word back from every block, whatever the block set inside.
TEST_F(StandalonePluginTest, ABlockLeavesTheCallersControlWordAsItWas)
{
    const unsigned entry = _mm_getcsr();
    std::vector<float> left(256), right(256);
    float* outputs[2] = {left.data(), right.data()};
    // The usual default word, and the same with rounding toward zero. Neither flushes denormals,
    // so a flush mode left on by the block would show.
    for (unsigned caller : {0x1F80u, 0x7F80u})
    {
        _mm_setcsr(caller);
        plugin->render(outputs, 2, 256);
        const unsigned after = _mm_getcsr();
        // The test's own word goes back before the check, so the framework's code does not run
        // under the caller's rounding.
        _mm_setcsr(entry);
        // The mask drops the six sticky exception flags, which ordinary arithmetic may set: 0x1FA0
        // still counts as 0x1F80.
        EXPECT_EQ(after & 0xFFC0u, caller) << std::hex << caller;
    }
}

TEST_F(StandalonePluginTest, OpensWithTheEditorsSize)
{
    EXPECT_GT(plugin->editorWidth(), 0);
    EXPECT_GT(plugin->editorHeight(), 0);
}

TEST_F(StandalonePluginTest, EachMessageBecomesOneRealTimeEventAtTheBlocksStartWithTheRestZero)
{
    EXPECT_TRUE(send({0x90, 60, 100}));
    EXPECT_TRUE(send({0xC0, 7}));
    EXPECT_TRUE(send({0xF8}));
    // System exclusive, active sensing and four bytes never reach the plug-in.
    EXPECT_FALSE(send({0xF0, 1, 0xF7}));
    EXPECT_FALSE(send({0xFE}));
    EXPECT_FALSE(send({0x90, 60, 100, 0}));
    // Exactly one block, even if the product of seconds and rate rounds down to 255 frames.
    play(256.0 / sampleRate, 256);
    const VstEvents& events = plugin->lastEvents();
    ASSERT_EQ(events.numEvents, 3);
    const std::vector<std::vector<int>> expected = {{0x90, 60, 100, 0}, {0xC0, 7, 0, 0}, {0xF8, 0, 0, 0}};
    for (int i = 0; i < 3; ++i)
    {
        const VstMidiEvent& event = event_at(events, i);
        EXPECT_EQ(event.type, kVstMidiType);
        EXPECT_EQ(event.byteSize, 32);
        EXPECT_EQ(event.deltaFrames, 0);
        EXPECT_EQ(event.flags, kVstMidiEventIsRealtime);
        EXPECT_EQ(event.noteLength, 0);
        EXPECT_EQ(event.noteOffset, 0);
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(static_cast<uint8_t>(event.midiData[b]),
                      expected[static_cast<size_t>(i)][static_cast<size_t>(b)])
                << i << " " << b;
        EXPECT_EQ(event.detune, 0);
        EXPECT_EQ(event.noteOffVelocity, 0);
    }
    // A block with no new messages must report none, so the three events are delivered once and
    // not repeated.
    play(256.0 / sampleRate, 256);
    EXPECT_EQ(plugin->lastEvents().numEvents, 0);
}

TEST_F(StandalonePluginTest, FiveHundredMessagesBetweenTwoBlocksAllArriveInTheNextInOrder)
{
    // Far more messages than the 64 frames of the block that takes them. The number is split as i
    // % 128 and i / 128, so 499 is sent as 115 and 3.
    for (int i = 0; i < 500; ++i)
        send({0xB0, static_cast<uint8_t>(i % 128), static_cast<uint8_t>(i / 128)});
    play(64.0 / sampleRate, 64);
    const VstEvents& events = plugin->lastEvents();
    ASSERT_EQ(events.numEvents, 500);
    for (int i = 0; i < 500; ++i)
    {
        ASSERT_EQ(event_at(events, i).midiData[1], i % 128) << i;
        ASSERT_EQ(event_at(events, i).midiData[2], i / 128) << i;
    }
}

TEST_F(StandalonePluginTest, ANoteFedToTheMidiInputSoundsAtItsPitch)
{
    send({0x90, 69, 100});
    const std::vector<float> played = play(1.0, 256);
    float loudest = 0.0f;
    for (float sample : played)
    {
        ASSERT_TRUE(std::isfinite(sample));
        loudest = std::max(loudest, std::abs(sample));
    }
    EXPECT_GT(loudest, 0.01f);
    // Leaves out the first tenth of a second, where the note starts. The 39878 samples left still
    // fill the 32768 that loudest_frequency looks at.
    const std::vector<float> held(played.begin() + 4410, played.end());
    // One bin is about 1.35 Hz wide, so the tolerance spans roughly two bins. The band keeps out
    // the octaves at 220 and 880 Hz.
    EXPECT_NEAR(loudest_frequency(held, sampleRate, 300.0, 600.0), 440.0, 3.0);
}

// A device may have fewer than the plug-in's two outputs, or more; blocks may be longer than the scratch.
TEST_F(StandalonePluginTest, AnyNumberOfDeviceOutputsIsFilledWithinItsBuffers)
{
    send({0x90, 69, 100});
    for (int outputCount : {0, 1, 2, 4})
        for (int frames : {1, 256, StandalonePlugin::scratchFrames + 100})
        {
            // Prefilled with 1.0, a value both checks below reject, so a sample that render leaves
            // unwritten fails the test.
            std::vector<std::vector<float>> channels(static_cast<size_t>(outputCount),
                                                     std::vector<float>(static_cast<size_t>(frames), 1.0f));
            std::vector<float*> pointers;
            for (std::vector<float>& channel : channels)
                pointers.push_back(channel.data());
            // With no outputs the pointer list is empty, so render must not read even its first
            // entry.
            plugin->render(pointers.data(), outputCount, frames);
            for (int c = 0; c < outputCount; ++c)
                for (float sample : channels[static_cast<size_t>(c)])
                {
                    ASSERT_TRUE(std::isfinite(sample));
                    if (c >= 2)
                        ASSERT_EQ(sample, 0.0f) << outputCount << " " << frames;
                    else
                        ASSERT_LT(std::abs(sample), 1.0f) << outputCount << " " << frames;
                }
        }
}

TEST_F(StandalonePluginTest, TheAudioBlockAllocatesNothingAndTakesNoLock)
{
    if (!RealtimeProbe::countsAllocations())
        GTEST_SKIP() << "this build cannot count allocations";
    // Runs 18 blocks beforehand, so work done only in the first blocks is not counted.
    play(0.1, 256);
    std::vector<float> left(256), right(256), mono(256);
    // Sent before the probe starts, because send builds a vector for each message. The first
    // measured block then has 200 notes to deliver.
    for (int i = 0; i < 200; ++i)
        send({0x90, static_cast<uint8_t>(40 + i % 40), 90});
    RealtimeProbe probe;
    probe.start();
    float* stereo[2] = {left.data(), right.data()};
    plugin->render(stereo, 2, 256);
    // The second block covers a device with a single output, which has no buffer for the plug-in's
    // right channel.
    float* single[1] = {mono.data()};
    plugin->render(single, 1, 256);
    // Stopped before the checks, so that nothing the test framework allocates is counted.
    probe.stop();
    EXPECT_EQ(probe.allocations(), 0u);
    if (RealtimeProbe::countsLocks())
    {
        EXPECT_EQ(probe.locks(), 0u);
    }
}
