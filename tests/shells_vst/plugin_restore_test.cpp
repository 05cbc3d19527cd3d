// A state restored while the host renders: the instrument parks its DSP for the reset the restore asks for
// and, however fast the host calls, plays the restored state from the first block after the restore.

#include "plugin_fixture.h"

#include <chrono>
#include <thread>

namespace
{
constexpr int32_t plugin_restore_blockFrames = 512;
// The most a restore may take from the blocks after it: a park that no pass answered before the restore
// returned would be answered on the worker within a few of its 2 ms passes at real-time pace, at once on the
// rendering thread when the host says it renders offline, and on that thread too once back-to-back blocks
// have run a quarter of a second (21.5 blocks) ahead of the clock.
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

constexpr float plugin_restore_rate = 44100.0f;

// Where a note struck at the start of the first block after `blocksBefore` blocks first reaches 0.01, in
// seconds from that block's start; -1 when not within half a second. The host renders back to back, or at
// real-time pace; with `restore` it hands the instance its own state just before the note's block.
double noteOnsetSeconds(HostedPlugin& plugin, int32_t frames, bool realTimePace, bool restore)
{
    constexpr int blocksBefore = 4;
    const int blocksAfter = static_cast<int>(0.5 * plugin_restore_rate / frames) + 1;
    const auto begin = std::chrono::steady_clock::now();
    const auto blockStart = [&](int block)
    { return begin + std::chrono::duration<double>(block * frames / plugin_restore_rate); };
    StereoBuffer out(frames);
    for (int block = 0; block < blocksBefore + blocksAfter; ++block)
    {
        if (realTimePace)
            std::this_thread::sleep_until(blockStart(block));
        if (block == blocksBefore)
        {
            if (restore)
            {
                const std::vector<uint8_t> chunk = plugin.getChunk();
                if (plugin.setChunk(chunk) != static_cast<VstIntPtr>(chunk.size()))
                    return -2.0;
            }
            plugin.sendMidi({{0, 0x90, 69, 110}});
        }
        plugin.processReplacing(nullptr, out.pointers(), frames);
        if (block < blocksBefore)
            continue;
        for (int32_t k = 0; k < frames; ++k)
            if (std::max(std::abs(out.left[k]), std::abs(out.right[k])) > 0.01f)
                return ((block - blocksBefore) * frames + k) / plugin_restore_rate;
    }
    return -1.0;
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

// A host that loads a project and bounces it at once restores the state just before rendering, faster than
// real time: the restore's park and reset are over before the first block, which plays what it is given on
// time, as it does at real-time pace, whatever the block size.
TEST_F(PluginRestore, ANoteInTheFirstBlockAfterARestoreStartsOnTime)
{
    for (bool realTimePace : {false, true})
        for (int32_t frames : {32, 64, 512, 4096})
        {
            double onset[2] = {};
            for (bool restore : {false, true})
            {
                std::unique_ptr<HostedPlugin> plugin = host.createInstance();
                ASSERT_TRUE(plugin);
                plugin->open();
                plugin->switchOn(plugin_restore_rate, frames);
                onset[restore] = noteOnsetSeconds(*plugin, frames, realTimePace, restore);
            }
            const std::string name = std::string(realTimePace ? "real-time pace" : "full speed") +
                                     ", blocks of " + std::to_string(frames);
            ASSERT_GE(onset[false], 0.0) << name;
            EXPECT_GE(onset[true], 0.0) << name;
            EXPECT_NEAR(onset[true], onset[false], 0.05) << name;
        }
}
