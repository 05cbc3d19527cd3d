// The built plug-in inside a host that exports a Lua of its own (this executable's aborting Lua functions):
// every Lua call of the plug-in must reach the plug-in's own Lua, or the process ends.

#include <dlfcn.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script_install.h"
#include "tools/test_host/block_renderer.h"
#include "tools/test_host/hosted_plugin.h"
#include "tools/test_host/test_host.h"

extern "C" void lua_rawset(void);

namespace
{
constexpr int32_t blockSize = 512;
constexpr int64_t frames = 22050;

std::vector<HostMidiMessage> chord()
{
    std::vector<HostMidiMessage> midi;
    for (uint8_t note : {57, 60, 64, 67})
        midi.push_back({0, 0x90, note, 100});
    return midi;
}

float peak_of(const AudioChannels& audio)
{
    float peak = 0.0f;
    for (const auto& channel : audio)
        for (float sample : channel)
            peak = std::isfinite(sample) ? std::max(peak, std::fabs(sample)) : INFINITY;
    return peak;
}

std::unique_ptr<HostedPlugin> switched_on(TestHost& host)
{
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    if (plugin)
    {
        plugin->open();
        plugin->switchOn(44100.0f, blockSize);
    }
    return plugin;
}
} // namespace

TEST(ForeignLuaHost, AGlobalLookupFindsTheHostsLua)
{
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "lua_rawset"), reinterpret_cast<void*>(&lua_rawset));
}

// Without its own binding the engine calls the host's Lua: this host reproduces the crash it guards against.
TEST(ForeignLuaHostDeathTest, TheEngineLoadedPlainlyCallsTheHostsLua)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScriptInstall scripts;
    EXPECT_DEATH(
        {
            TestHost host;
            if (host.load(TW3_VST_ENGINE))
                host.createInstance();
        },
        "the host's own lua");
}

TEST(ForeignLuaHost, ThePluginPlaysAChordAndRestoresItsState)
{
    ScriptInstall scripts;
    TestHost host;
    ASSERT_TRUE(host.load(TW3_VST_PLUGIN)) << host.error();
    std::unique_ptr<HostedPlugin> plugin = switched_on(host);
    ASSERT_TRUE(plugin) << host.error();
    BlockRenderer renderer(*plugin, blockSize);
    const float peak = peak_of(renderer.render(frames, chord()));
    EXPECT_GT(peak, 0.01f);
    EXPECT_TRUE(std::isfinite(peak));

    const std::vector<uint8_t> chunk = plugin->getChunk();
    ASSERT_FALSE(chunk.empty());
    std::unique_ptr<HostedPlugin> restored = switched_on(host);
    ASSERT_TRUE(restored) << host.error();
    EXPECT_EQ(restored->setChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
    EXPECT_EQ(restored->getChunk(), chunk);
}
