/*
 * Drives a TestHost against a fake VST 2 plug-in and checks both sides of their conversation.
 * Calls go from the host through a HostedPlugin into the plug-in, and the plug-in's requests come
 * back to the host, which counts them, answers them and records automation. The tests read those
 * records, or ask the fake what it saw. A library has to be loaded before an instance can be made,
 * and an instance has to be switched on before it counts as processing.
 */
#include "tests/tools/fake_plugin_fixture.h"

#include <thread>

TEST(TestHostLoading, ReportsLibrariesItCannotUse)
{
    TestHost host;
    // Without a loaded library there is nothing to make an instance from: the result is null and
    // error() says why.
    EXPECT_EQ(host.createInstance(), nullptr);
    EXPECT_FALSE(host.error().empty());

    EXPECT_FALSE(host.load("/nonexistent/plugin.so"));
    EXPECT_FALSE(host.error().empty());

    // A real shared library without the entry.
    EXPECT_FALSE(host.load("libm.so.6"));
    // The error names the entry that was looked for, which tells this failure apart from a file
    // that could not be opened.
    EXPECT_NE(host.error().find("VSTPluginMain"), std::string::npos);
    EXPECT_EQ(host.createInstance(), nullptr);
}

TEST_F(FakePluginTest, HostAnsweringVersionZeroGetsNoInstance)
{
    host.setVersionAnswer(0);
    EXPECT_EQ(host.createInstance(), nullptr);
    EXPECT_FALSE(host.error().empty());
    // One version request and no product request show that the plug-in gave up straight after the
    // answer 0.
    EXPECT_EQ(host.requestCount(audioMasterVersion), 1);
    EXPECT_EQ(host.requestCount(audioMasterGetProductString), 0);

    // The refusal leaves the library loaded, so the same host succeeds once it answers with a
    // usable version.
    host.setVersionAnswer(TestHost::defaultVersion);
    EXPECT_NE(host.createInstance(), nullptr);
}

TEST_F(FakePluginTest, ReadsThePluginRecord)
{
    auto plugin = host.createInstance();
    ASSERT_NE(plugin, nullptr);
    const AEffect& effect = *plugin->effect();
    EXPECT_EQ(effect.magic, kEffectMagic);
    EXPECT_EQ(effect.numPrograms, 1);
    EXPECT_EQ(effect.numParams, fakeParameterCount);
    EXPECT_EQ(effect.numInputs, 0);
    EXPECT_EQ(effect.numOutputs, 2);
    // Compared for equality, so an additional flag fails the test just as a missing one does.
    EXPECT_EQ(effect.flags,
              effFlagsHasEditor | effFlagsCanReplacing | effFlagsProgramChunks | effFlagsIsSynth);
    EXPECT_EQ(effect.uniqueID, fakeUniqueId);
    // The reserved field carries the host's address, so the record itself leads back to the host
    // that made it.
    EXPECT_EQ(effect.resvd1, reinterpret_cast<VstIntPtr>(&host));
    EXPECT_EQ(effect.processDoubleReplacing, nullptr);
    EXPECT_EQ(plugin->numInputs(), 0);
    EXPECT_EQ(plugin->numOutputs(), 2);
}

TEST_F(FakePluginTest, NullEntriesAndAClosedInstanceAreSafe)
{
    auto plugin = makeOpenPlugin();
    // The buffers start at 7 so that any write shows. The fake has no double-precision entry, so
    // the call must return without touching them.
    double left[4] = {7, 7, 7, 7};
    double right[4] = {7, 7, 7, 7};
    double* outputs[2] = {left, right};
    plugin->processDoubleReplacing(nullptr, outputs, 4);
    EXPECT_EQ(left[0], 7);

    // After close the record is gone, and the calls below must give 0 or empty results instead of
    // reaching through it.
    plugin->close();
    EXPECT_EQ(plugin->effect(), nullptr);
    EXPECT_EQ(plugin->dispatch(effGetVendorVersion), 0);
    EXPECT_EQ(plugin->getParameter(0), 0.0f);
    EXPECT_TRUE(plugin->getChunk().empty());
}

TEST_F(FakePluginTest, ProductStringReachesThePluginAsConfigured)
{
    EXPECT_EQ(hostProductSeenBy(*host.createInstance()), TestHost::defaultProductString);

    host.setProductString("QEL Marrow Host");
    EXPECT_EQ(hostProductSeenBy(*host.createInstance()), "QEL Marrow Host");

    // A plug-in gives 64 bytes: a longer name is cut to 63 characters and terminated.
    host.setProductString(std::string(100, 'x'));
    EXPECT_EQ(hostProductSeenBy(*host.createInstance()), std::string(63, 'x'));

    host.setProductString(std::nullopt);
    EXPECT_EQ(hostProductSeenBy(*host.createInstance()), "<none>");
}

TEST_F(FakePluginTest, EachInstanceTalksToItsOwnHost)
{
    TestHost other;
    ASSERT_TRUE(other.load(TW3_FAKE_PLUGIN));
    other.setProductString("Other Host");
    auto mine = makeOpenPlugin();
    auto theirs = other.createInstance();

    EXPECT_EQ(hostProductSeenBy(*theirs), "Other Host");
    // The gesture goes to parameter 1 of the other host's instance, so its three calls must appear
    // there and none here.
    theirs->vendorSpecific(fakeRequestGesture, 1, nullptr, 0.75f);
    EXPECT_TRUE(host.automationCalls().empty());
    ASSERT_EQ(other.automationCalls().size(), 3u);

    mine->setParameter(0, 0.125f);
    EXPECT_EQ(mine->getParameter(0), 0.125f);
    // The gesture changed parameter 1 and the set went to the other instance, so parameter 0 still
    // reads 0.5 here.
    EXPECT_EQ(theirs->getParameter(0), 0.5f);
}

TEST_F(FakePluginTest, InstancesMadeOnTwoThreadsGetTheirOwnHosts)
{
    TestHost other;
    ASSERT_TRUE(other.load(TW3_FAKE_PLUGIN));
    other.setProductString("Other Host");
    std::unique_ptr<HostedPlugin> mine;
    std::unique_ptr<HostedPlugin> theirs;
    std::thread first([&] { mine = host.createInstance(); });
    std::thread second([&] { theirs = other.createInstance(); });
    // Each thread writes its own pointer, and both are read only after the joins, which make those
    // writes visible here.
    first.join();
    second.join();
    EXPECT_EQ(hostProductSeenBy(*mine), TestHost::defaultProductString);
    EXPECT_EQ(hostProductSeenBy(*theirs), "Other Host");
}

TEST_F(FakePluginTest, RecordsAutomationGesturesInOrder)
{
    auto plugin = makeOpenPlugin();
    EXPECT_EQ(plugin->vendorSpecific(fakeRequestGesture, 2, nullptr, 0.25f), 1);
    auto calls = host.automationCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].opcode, audioMasterBeginEdit);
    EXPECT_EQ(calls[1].opcode, audioMasterAutomate);
    EXPECT_EQ(calls[1].value, 0.25f);
    EXPECT_EQ(calls[2].opcode, audioMasterEndEdit);
    for (const auto& call : calls)
        EXPECT_EQ(call.index, 2);

    host.clearAutomationCalls();
    EXPECT_TRUE(host.automationCalls().empty());
}

TEST_F(FakePluginTest, DestructionSwitchesOffAndCloses)
{
    auto plugin = makeOpenPlugin();
    plugin->switchOn(48000.0f, 256);
    // This is a copy taken at one moment, so it has to be fetched again after switchOff.
    FakePluginState state = stateOf(*plugin);
    EXPECT_EQ(state.opened, 1);
    EXPECT_EQ(state.sampleRate, 48000.0f);
    EXPECT_EQ(state.blockSize, 256);
    EXPECT_EQ(state.mainsOn, 1);
    EXPECT_EQ(state.processing, 1);

    plugin->switchOff();
    state = stateOf(*plugin);
    EXPECT_EQ(state.mainsOn, 0);
    EXPECT_EQ(state.processing, 0);
    // Switched on again so that destruction meets a running instance.
    plugin->switchOn(44100.0f, 512);
    // The fake frees itself on effClose: the sanitizers catch a host that forgets or repeats it.
    plugin.reset();
}
