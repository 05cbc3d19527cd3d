// A state restored while the host renders: the instrument parks its DSP for the reset the restore asks for
// and sounds again within a bounded number of blocks however fast the host calls.

#include "plugin_fixture.h"

namespace
{
constexpr int32_t plugin_restore_blockFrames = 512;
// The restore parks the DSP at the next block. The reset runs on the worker within a few of its 2 ms passes
// at real-time pace, at once on the rendering thread when the host says it renders offline, and on that
// thread too once back-to-back blocks have run a quarter of a second (21.5 blocks) ahead of the clock.
constexpr int restoreBlocks = 26;

// Back-to-back blocks, with a note-on at the start of block `noteBlock`; the peak of each block.
std::vector<float> renderBackToBack(HostedPlugin& plugin, int blocks, int noteBlock)
{
    StereoBuffer out(plugin_restore_blockFrames);
    std::vector<float> peaks;
    for (int block = 0; block < blocks; ++block)
    {
        if (block == noteBlock)
            plugin.sendMidi({{0, 0x90, 69, 110}});
        plugin.processReplacing(nullptr, out.pointers(), plugin_restore_blockFrames);
        peaks.push_back(out.peak());
    }
    return peaks;
}

float loudestFrom(const std::vector<float>& peaks, size_t first)
{
    float loudest = 0.0f;
    for (size_t k = first; k < peaks.size(); ++k)
        loudest = std::max(loudest, peaks[k]);
    return loudest;
}
} // namespace

using PluginRestore = PluginWithTestScripts;

// Half a second after the restore (43 blocks of 512 at 44100 Hz) a note is struck; however fast the host
// calls, it sounds at once, and a note struck right after the restore sounds within the restore's blocks.
// The fixture's sine voice peaks near 0.2 x 110 / 127.
TEST_F(PluginRestore, ANoteAfterARestoreSoundsWhateverTheHostsPaceAndLevel)
{
    for (int32_t level : {kVstProcessLevelRealtime, kVstProcessLevelOffline})
    {
        host.setProcessLevel(level);
        std::unique_ptr<HostedPlugin> plugin = start();
        ASSERT_TRUE(plugin);
        renderBackToBack(*plugin, 4, -1);
        const std::vector<uint8_t> chunk = plugin->getChunk();
        ASSERT_FALSE(chunk.empty());
        ASSERT_EQ(plugin->setChunk(chunk), static_cast<VstIntPtr>(chunk.size()));

        const int noteBlock = 43;
        const std::vector<float> peaks = renderBackToBack(*plugin, noteBlock + 4, noteBlock);
        EXPECT_GT(loudestFrom(peaks, noteBlock), 0.05f) << "process level " << level;
        ASSERT_EQ(plugin->setChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
        const std::vector<float> soon = renderBackToBack(*plugin, restoreBlocks + 4, 0);
        EXPECT_GT(loudestFrom(soon, 0), 0.05f) << "process level " << level;
    }
}
