// The plug-in's edge as a real-time host meets it: the audio and parameter entries allocate nothing and take
// no mutex once warmed up, and no locale a host sets changes the numbers the plug-in writes.

#include "plugin_fixture.h"

#include <string>

#include "decimal_comma_locale.h"
#include "realtime_probe.h"

using PluginRealtime = PluginWithTestScripts;

namespace
{
constexpr int32_t blockFrames = 512;
} // namespace

TEST_F(PluginRealtime, AudioAndParameterEntriesNeitherAllocateNorLock)
{
    if (!RealtimeProbe::countsAllocations() || !RealtimeProbe::countsLocks())
        GTEST_SKIP() << "this build cannot watch allocations and locks";
    std::unique_ptr<HostedPlugin> plugin = start();
    ASSERT_TRUE(plugin);
    plugin->sendMidi({{0, 0x90, 60, 100}, {0, 0x90, 64, 100}});
    StereoBuffer out(blockFrames);
    // Warm-up: the first blocks and the first conversions each way may size what they keep.
    for (int block = 0; block < 8; ++block)
    {
        plugin->processReplacing(nullptr, out.pointers(), blockFrames);
        plugin->setParameter(0, 0.125f * static_cast<float>(block));
        plugin->getParameter(0);
    }

    RealtimeProbe probe;
    probe.start();
    float heard = 0.0f;
    for (int block = 0; block < 32; ++block)
    {
        const float normalised = static_cast<float>(block % 9) / 8.0f;
        for (int32_t i = 0; i < 4; ++i)
        {
            plugin->setParameter(i, normalised);
            heard += plugin->getParameter(i);
        }
        // Parameters 1 to 3 were never converted to the host's form before: their first reads run the
        // script.
        plugin->processReplacing(nullptr, out.pointers(), blockFrames);
    }
    probe.stop();
    EXPECT_EQ(probe.allocations(), 0u);
    EXPECT_EQ(probe.frees(), 0u);
    EXPECT_EQ(probe.locks(), 0u);
    EXPECT_GT(heard, 0.0f);
    EXPECT_GT(out.peak(), 0.0f);
}

// The blocks after a restore fade out, reset the DSP and play on, all on the audio thread: they too neither
// allocate nor lock, however the host cuts its blocks. The product's own graph, whose modules all reset.
TEST_F(PluginRealtime, TheBlocksAfterARestoreNeitherAllocateNorLock)
{
    if (!RealtimeProbe::countsAllocations() || !RealtimeProbe::countsLocks())
        GTEST_SKIP() << "this build cannot watch allocations and locks";
    for (const char* script : {"tarnwell_tw3_graph.lua", "tarnwell_tw3_params.lua"})
        scripts.copy(script, std::string(TW3_SOURCE_DIR) + "/lua/" + script);
    for (int32_t frames : {32, blockFrames})
    {
        SCOPED_TRACE(frames);
        std::unique_ptr<HostedPlugin> plugin = start();
        ASSERT_TRUE(plugin);
        const std::vector<uint8_t> chunk = plugin->getChunk();
        StereoBuffer out(frames);
        RealtimeProbe probe;
        // The first round warms up what the first reset may size.
        for (int round = 0; round < 2; ++round)
        {
            plugin->sendMidi({{0, 0x90, 60, 100}, {0, 0x90, 64, 100}});
            for (int block = 0; block < 8; ++block)
                plugin->processReplacing(nullptr, out.pointers(), frames);
            ASSERT_EQ(plugin->setChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
            if (round == 1)
                probe.start();
            for (int block = 0; block < 8; ++block)
                plugin->processReplacing(nullptr, out.pointers(), frames);
        }
        probe.stop();
        EXPECT_EQ(probe.allocations(), 0u);
        EXPECT_EQ(probe.frees(), 0u);
        EXPECT_EQ(probe.locks(), 0u);
    }
}

TEST_F(PluginRealtime, AHostsDecimalCommaLocaleChangesNoNumberThePluginWrites)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    ASSERT_TRUE(plugin);
    DecimalCommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no decimal-comma locale can be made here";
    plugin->setParameter(0, 0.25f);
    plugin->setParameter(1, 0.75f);
    EXPECT_EQ(plugin->getParameterDisplay(0), "0.250000");
    EXPECT_EQ(plugin->getParameterDisplay(1), "1.500000");
    EXPECT_EQ(plugin->getParameter(1), 0.75f);

    const std::vector<uint8_t> chunk = plugin->getChunk();
    const std::string text(chunk.begin(), chunk.end());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find(','), std::string::npos) << text;
    EXPECT_NE(text.find("0.25"), std::string::npos) << text;

    std::unique_ptr<HostedPlugin> restored = start();
    EXPECT_EQ(restored->setChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
    EXPECT_EQ(restored->getChunk(), chunk);
    EXPECT_EQ(restored->getParameter(1), 0.75f);
}
