// The state chunk of the built library, and instances that keep to themselves.

#include "plugin_fixture.h"

using PluginState = PluginWithTestScripts;

namespace
{
// Values come in index order, so comparing two results with == checks the parameter count as well
// as each value, exactly and without a tolerance.
std::vector<float> parameters_of(HostedPlugin& plugin)
{
    std::vector<float> values;
    for (int32_t i = 0; i < plugin.effect()->numParams; ++i)
        values.push_back(plugin.getParameter(i));
    return values;
}
} // namespace

TEST_F(PluginState, TheChunkTravelsToAnotherInstanceByteForByte)
{
    std::unique_ptr<HostedPlugin> first = start();
    const float settings[] = {0.25f, 1.0f, 0.0f, 0.0f};
    // The bound 4 repeats the length of `settings`; change both together.
    for (int32_t i = 0; i < 4; ++i)
        first->setParameter(i, settings[i]);
    const std::vector<uint8_t> chunk = first->getChunk();
    ASSERT_FALSE(chunk.empty());
    // Reading the state twice with no change between must give the same bytes, or the byte
    // comparisons below would mean nothing.
    EXPECT_EQ(first->getChunk(), chunk);

    std::unique_ptr<HostedPlugin> second = start();
    // The new instance has to start out different, otherwise the equality after setChunk would
    // also hold if the call did nothing.
    EXPECT_NE(second->getChunk(), chunk);
    EXPECT_EQ(second->setChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
    EXPECT_EQ(second->getChunk(), chunk);
    EXPECT_EQ(parameters_of(*second), parameters_of(*first));
    // Program and bank chunks are the same.
    EXPECT_EQ(second->getChunk(true), chunk);
}

TEST_F(PluginState, ABrokenChunkIsRefusedAndChangesNothing)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    plugin->setParameter(0, 0.25f);
    const std::vector<uint8_t> chunk = plugin->getChunk();
    std::unique_ptr<HostedPlugin> other = start();
    const std::vector<uint8_t> before = other->getChunk();

    const std::vector<uint8_t> truncated(chunk.begin(), chunk.begin() + 5);
    const std::vector<uint8_t> lastByteLost(chunk.begin(), chunk.end() - 1);
    // The first byte is zero, so the string is built with an explicit length; from the pointer
    // alone it would be empty. The -1 drops the terminator.
    const char garbageBytes[] = "\x00\xff not a state \x01";
    const std::string garbage(garbageBytes, sizeof garbageBytes - 1);
    EXPECT_EQ(other->setChunk(truncated), 0);
    EXPECT_EQ(other->setChunk(lastByteLost), 0);
    EXPECT_EQ(other->setChunk(garbage.data(), static_cast<VstIntPtr>(garbage.size())), 0);
    // The bytes are a valid chunk here, so only the length (0, then -5) or the null pointer can be
    // the reason for the 0 returned.
    EXPECT_EQ(other->setChunk(chunk.data(), 0), 0);
    EXPECT_EQ(other->setChunk(chunk.data(), -5), 0);
    EXPECT_EQ(other->setChunk(nullptr, static_cast<VstIntPtr>(chunk.size())), 0);
    EXPECT_EQ(other->getChunk(), before);
}

TEST_F(PluginState, WithoutTheStateHooksThereIsNoChunk)
{
    scripts.write("synth_controller.lua", "callbacks = {}");
    std::unique_ptr<HostedPlugin> plugin = start();
    // Pointing `data` at itself makes it non-null, so the null check below passes only if the
    // dispatch really cleared it.
    void* data = &data;
    EXPECT_EQ(plugin->dispatch(effGetChunk, 0, 0, &data), 0);
    EXPECT_EQ(data, nullptr);
    const std::string state = "TW3-STATE 1\n1 0.5\n";
    EXPECT_EQ(plugin->setChunk(state.data(), static_cast<VstIntPtr>(state.size())), 0);
}

TEST_F(PluginState, AFailingRestoreHookTakesNoChunk)
{
    // The hook exists but raises a Lua error, which must reach the host as a plain 0.
    scripts.write("synth_controller.lua", "callbacks = { restoreState = function() error('cannot') end }");
    std::unique_ptr<HostedPlugin> plugin = start();
    const std::string state = "TW3-STATE 1\n1 0.5\n";
    EXPECT_EQ(plugin->setChunk(state.data(), static_cast<VstIntPtr>(state.size())), 0);
}

TEST_F(PluginState, TwoInstancesKeepToThemselves)
{
    std::unique_ptr<HostedPlugin> playing = start();
    std::unique_ptr<HostedPlugin> quiet = start();
    playing->setParameter(0, 1.0f);
    quiet->setParameter(0, 0.1f);
    EXPECT_EQ(playing->getParameter(0), 1.0f);
    EXPECT_EQ(quiet->getParameter(0), 0.1f);
    EXPECT_NE(playing->getChunk(), quiet->getChunk());

    // Only `playing` gets notes, yet both render the same 4096 frames: an exact 0.0 peak in
    // `silent` shows that nothing crosses over.
    playing->sendMidi({{0, 0x90, 60, 100}, {0, 0x90, 64, 100}});
    StereoBuffer loud(4096), silent(4096);
    playing->processReplacing(nullptr, loud.pointers(), 4096);
    quiet->processReplacing(nullptr, silent.pointers(), 4096);
    EXPECT_GT(loud.peak(), 0.01f);
    EXPECT_EQ(silent.peak(), 0.0f);

    // Destroying one instance must leave the other able to sound a new note and keep its parameter
    // value.
    playing.reset();
    quiet->sendMidi({{0, 0x90, 67, 100}});
    quiet->processReplacing(nullptr, silent.pointers(), 4096);
    EXPECT_GT(silent.peak(), 0.0f);
    EXPECT_EQ(quiet->getParameter(0), 0.1f);
}
