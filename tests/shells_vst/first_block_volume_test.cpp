// The product's Volume governs the sound from the first sample it can: a value the host sets before any
// audio, or while the plug-in is switched off, is not glided to from an older one, and a session reloaded
// from its saved state renders bit for bit as its first render did.

#include "plugin_fixture.h"
#include "tests/support/product_parameter_scripts.h"
#include "tools/test_host/block_renderer.h"

#include <cstring>

namespace
{
constexpr int32_t first_block_volume_blockSize = 1024;
constexpr int key = 57;
constexpr int velocity = 100;

class FirstBlockVolume : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        // Rendered as a bounce renders it.
        host.setProcessLevel(kVstProcessLevelOffline);
    }

    void setVolume(HostedPlugin& plugin, double value)
    {
        const int volume = product.indexOf("Volume");
        plugin.setParameter(volume, product.toNormal(volume, value));
    }

    // A note struck at frame 0 and let go a quarter block before the end of `frames`.
    static AudioChannels play(HostedPlugin& plugin, int64_t frames)
    {
        BlockRenderer renderer(plugin, first_block_volume_blockSize);
        const auto release = static_cast<int32_t>(frames - first_block_volume_blockSize / 4);
        return renderer.render(frames, {{0, 0x90, key, velocity}, {release, 0x80, key, 0}});
    }

    // The restore's park and reset are over when setChunk returns: the next block plays the restored state.
    static void settleRestore(HostedPlugin& plugin, const std::vector<uint8_t>& chunk)
    {
        ASSERT_EQ(plugin.setChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
    }

    ProductParameterScripts product;
};

float peak_of(const AudioChannels& out, size_t from, size_t to)
{
    float loudest = 0.0f;
    for (const std::vector<float>& channel : out)
        for (size_t k = from; k < std::min(to, channel.size()); ++k)
            loudest = std::max(loudest, std::abs(channel[k]));
    return loudest;
}
} // namespace

// Volume 0, set before the first block or while switched off, is silence from frame 0 on; and the first
// block at any Volume is the sound at full Volume scaled by it, since the output is the voices times the
// gain (the Volume itself, 0..1).
TEST_F(FirstBlockVolume, AVolumeSetWhileNoAudioPlayedGovernsTheFirstBlock)
{
    struct Case
    {
        const char* when;
        bool whileSwitchedOff;
        double volume;
    };
    const Case cases[] = {
        {"before the first block", false, 0.0},
        {"before the first block", false, 0.6},
        {"while switched off", true, 0.0},
        {"while switched off", true, 0.3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.when) + ", Volume " + std::to_string(c.volume));
        AudioChannels full;
        AudioChannels scaled;
        for (double volume : {1.0, c.volume})
        {
            std::unique_ptr<HostedPlugin> plugin = start();
            ASSERT_TRUE(plugin);
            if (c.whileSwitchedOff)
            {
                // Something played at the default Volume, then the host switched off and set the new one.
                play(*plugin, 4 * first_block_volume_blockSize);
                plugin->switchOff();
                setVolume(*plugin, volume);
                plugin->switchOn(44100.0f, first_block_volume_blockSize);
            }
            else
                setVolume(*plugin, volume);
            (volume == 1.0 ? full : scaled) = play(*plugin, first_block_volume_blockSize);
        }
        const float loudest = peak_of(full, 0, first_block_volume_blockSize);
        ASSERT_GT(loudest, 0.01f);
        if (c.volume == 0.0)
        {
            EXPECT_EQ(peak_of(scaled, 0, first_block_volume_blockSize), 0.0f);
        }
        for (size_t side = 0; side < 2; ++side)
            for (size_t k = 0; k < first_block_volume_blockSize; ++k)
                ASSERT_NEAR(scaled[side][k], c.volume * full[side][k], 1e-5f * loudest)
                    << "side " << side << ", frame " << k;
    }
}

// A session reloaded as a host reloads it, a new instance given the saved state before any audio, renders
// the same bits as the session's first render did, whatever Volume the session had.
TEST_F(FirstBlockVolume, AReloadedSessionRendersAsItsFirstRenderDid)
{
    constexpr int64_t length = 8 * first_block_volume_blockSize;
    for (double volume : {0.6, 0.25, 1.0})
    {
        SCOPED_TRACE("Volume " + std::to_string(volume));
        std::unique_ptr<HostedPlugin> session = start();
        ASSERT_TRUE(session);
        setVolume(*session, volume);
        const AudioChannels first = play(*session, length);
        ASSERT_GT(peak_of(first, 0, first_block_volume_blockSize), 0.01f);
        const std::vector<uint8_t> chunk = session->getChunk();
        ASSERT_FALSE(chunk.empty());
        session.reset();

        std::unique_ptr<HostedPlugin> reloaded = start();
        ASSERT_TRUE(reloaded);
        settleRestore(*reloaded, chunk);
        const AudioChannels again = play(*reloaded, length);
        for (size_t side = 0; side < 2; ++side)
        {
            size_t differing = 0;
            for (size_t k = 0; k < first[side].size(); ++k)
                differing += std::memcmp(&first[side][k], &again[side][k], sizeof(float)) != 0 ? 1 : 0;
            EXPECT_EQ(differing, 0u) << "side " << side;
        }
    }
}
