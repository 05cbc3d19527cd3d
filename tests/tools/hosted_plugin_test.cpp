/*
 * Exercises the host-side plug-in wrapper against the fake plug-in, whose answers are known in
 * advance. Tests built on the fixture get a freshly loaded host, open one instance and call it
 * through the wrapper's typed methods. Results come back either as return values or, for what the
 * plug-in itself received, through the state snapshot of `stateOf`. The last test needs no
 * plug-in: it fills an event list directly and reads the raw VST structures.
 */
#include "tests/tools/fake_plugin_fixture.h"

#include <cstring>

TEST_F(FakePluginTest, IdentityQueries)
{
    auto plugin = makeOpenPlugin();
    EXPECT_EQ(plugin->getEffectName(), "Fake Synth");
    EXPECT_EQ(plugin->getVendorString(), "Tarnwell Tests");
    EXPECT_EQ(plugin->getProductString(), "Fake Synth Product");
    EXPECT_EQ(plugin->getVendorVersion(), fakeVendorVersion);
    EXPECT_EQ(plugin->getVstVersion(), kVstVersion);
    EXPECT_EQ(plugin->getPlugCategory(), kPlugCategSynth);
    EXPECT_EQ(plugin->getNumMidiInputChannels(), 1);
    EXPECT_EQ(plugin->canDo("receiveVstMidiEvents"), 1);
    EXPECT_EQ(plugin->canDo("sendVstMidiEvents"), -1);
    // 0x1234 is none of the fake plug-in's own requests (0x7000 to 0x7002), so it must be answered
    // 0.
    EXPECT_EQ(plugin->vendorSpecific(0x1234, 0, nullptr, 0.0f), 0);
}

TEST_F(FakePluginTest, ParameterQueries)
{
    auto plugin = makeOpenPlugin();
    plugin->setParameter(0, 0.75f);
    EXPECT_EQ(plugin->getParameter(0), 0.75f);
    EXPECT_EQ(plugin->getParameterName(0), "Cutoff");
    EXPECT_EQ(plugin->getParameterLabel(0), "Hz");
    EXPECT_EQ(plugin->getParameterDisplay(0), "0.750");
    EXPECT_TRUE(plugin->canBeAutomated(1));
    EXPECT_FALSE(plugin->canBeAutomated(2));

    auto properties = plugin->getParameterProperties(2);
    ASSERT_TRUE(properties.has_value());
    EXPECT_STREQ(properties->label, "Bypass");
    EXPECT_EQ(properties->flags, kVstParameterIsSwitch);
    // Valid indexes are 0 to 2, so the count itself is the first index out of range: no
    // properties, and an empty name below.
    EXPECT_FALSE(plugin->getParameterProperties(fakeParameterCount).has_value());
    EXPECT_EQ(plugin->getParameterName(fakeParameterCount), "");
}

TEST_F(FakePluginTest, ChunkRoundTrip)
{
    auto plugin = makeOpenPlugin();
    plugin->setParameter(1, 0.9f);
    plugin->setProgramName("Bright Pad");
    std::vector<uint8_t> saved = plugin->getChunk();
    ASSERT_FALSE(saved.empty());

    // Both values are moved away from the saved ones, so a restore that did nothing would show.
    plugin->setParameter(1, 0.1f);
    plugin->setProgramName("Other");
    EXPECT_EQ(plugin->setChunk(saved), static_cast<VstIntPtr>(saved.size()));
    EXPECT_EQ(plugin->getParameter(1), 0.9f);
    EXPECT_EQ(plugin->getProgramName(), "Bright Pad");
    EXPECT_EQ(plugin->getChunk(true), saved);

    // Whatever the plug-in refuses is answered 0, and the host passes a missing chunk as a null pointer.
    std::vector<uint8_t> garbage(saved.size(), 0xee);
    // The garbage is as long as a real chunk, so its length alone cannot be what gets it refused.
    EXPECT_EQ(plugin->setChunk(garbage), 0);
    EXPECT_EQ(plugin->setChunk(std::vector<uint8_t>{}), 0);
    EXPECT_EQ(plugin->setChunk(nullptr, 40), 0);
    // The refused chunks must leave the restored state untouched.
    EXPECT_EQ(plugin->getParameter(1), 0.9f);
}

TEST_F(FakePluginTest, ProgramNameIsCutToTheProgramNameSize)
{
    auto plugin = makeOpenPlugin();
    EXPECT_EQ(plugin->getProgramName(), "Init");
    plugin->setProgramName(std::string(40, 'p'));
    EXPECT_EQ(plugin->getProgramName(), std::string(24, 'p'));
}

TEST_F(FakePluginTest, EditorOpcodes)
{
    auto plugin = makeOpenPlugin();
    auto rect = plugin->editGetRect();
    ASSERT_TRUE(rect.has_value());
    EXPECT_EQ(rect->right - rect->left, fakeEditorWidth);
    EXPECT_EQ(rect->bottom - rect->top, fakeEditorHeight);

    // Only the address of this local matters: it stands for a window handle and is compared as a
    // pointer.
    int window = 0;
    EXPECT_EQ(plugin->editOpen(&window), 1);
    EXPECT_EQ(stateOf(*plugin).editorWindow, &window);
    plugin->editIdle();
    plugin->editIdle();
    plugin->editClose();
    // A new snapshot is needed because `stateOf` returns a copy. The idle count must outlast the
    // close.
    FakePluginState state = stateOf(*plugin);
    EXPECT_EQ(state.editorWindow, nullptr);
    EXPECT_EQ(state.editIdleCount, 2);
}

TEST_F(FakePluginTest, SendsMidiAsVstEvents)
{
    auto plugin = makeOpenPlugin();
    // More than one list holds: the host sends several lists before the block.
    std::vector<HostMidiMessage> many(HostEventList::capacity + 476, HostMidiMessage{3, 0x90, 60, 1});
    plugin->sendMidi(many);
    // The count runs over all lists so far, so a message lost between two lists would lower it.
    EXPECT_EQ(stateOf(*plugin).eventsReceived, HostEventList::capacity + 476);

    plugin->sendMidi({});
    EXPECT_EQ(stateOf(*plugin).eventsReceived, HostEventList::capacity + 476);
}

TEST(HostEventList, FillsVstMidiEventsRelativeToTheOrigin)
{
    HostEventList list;
    HostMidiMessage messages[] = {{100, 0x90, 64, 127}, {130, 0x80, 64, 0}};
    EXPECT_EQ(list.fill(messages, 2, 100), 2);
    VstEvents* events = list.events();
    ASSERT_EQ(events->numEvents, 2);
    const auto* second = reinterpret_cast<const VstMidiEvent*>(vst_event_at(*events, 1));
    EXPECT_EQ(second->type, kVstMidiType);
    EXPECT_EQ(second->byteSize, 32);
    // Frame 130 less the origin 100 gives 30.
    EXPECT_EQ(second->deltaFrames, 30);
    // Where `char` is signed, 0x80 reads back as -128, hence the cast.
    EXPECT_EQ(static_cast<uint8_t>(second->midiData[0]), 0x80);
    EXPECT_EQ(second->midiData[1], 64);
    EXPECT_EQ(second->midiData[3], 0);

    std::vector<HostMidiMessage> tooMany(HostEventList::capacity + 1, messages[0]);
    // With one message too many, `fill` takes what fits and returns that number. The refill also
    // replaces the two earlier events instead of adding to them.
    EXPECT_EQ(list.fill(tooMany.data(), static_cast<int32_t>(tooMany.size()), 0), HostEventList::capacity);
    EXPECT_EQ(list.events()->numEvents, HostEventList::capacity);
}
