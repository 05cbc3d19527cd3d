// The AAX parameters the bridge makes for the hosted instance, values in both directions, and the state
// chunk, with the recording fake as the hosted library.

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recording_host.h"

using ::testing::ElementsAre;

namespace
{
// Keeps the manager's order, so a comparison with ElementsAre checks the order of the parameters
// as well as their IDs.
std::vector<std::string> identifiers(const AAX_CParameterManager& manager)
{
    std::vector<std::string> found;
    for (int32_t i = 0; i < manager.NumParameters(); ++i)
        found.emplace_back(manager.GetParameter(i)->Identifier());
    return found;
}

std::vector<std::string> names(const AAX_CParameterManager& manager)
{
    std::vector<std::string> found;
    for (int32_t i = 0; i < manager.NumParameters(); ++i)
        found.emplace_back(manager.GetParameter(i)->Name());
    return found;
}

// The text for the value the parameter holds at the moment of the call.
std::string shown(const AAX_IParameter& parameter)
{
    std::string text;
    parameter.GetValueString(&text);
    return text;
}

// A chunk record as a host allocates it: the header and `size` bytes, filled with a marker.
std::vector<char> chunkRecord(uint32_t size)
{
    return std::vector<char>(sizeof(AAX_SPlugInChunkHeader) + size, '\xab');
}
} // namespace

// The bypass takes place 0 and a hosted parameter's ID is its own index in decimal, so hosted
// parameter i stands at place i + 1 of the manager: ID "2" is found at place 3.
TEST(AaxParameters, MasterBypassThenOneParameterPerHostedParameter)
{
    FakePluginInstall fake;
    HostedBridge bridge;
    const AAX_CParameterManager& manager = bridge.wrapper->ParameterManager();
    EXPECT_THAT(identifiers(manager), ElementsAre("MasterBypassID", "0", "1", "2"));
    EXPECT_THAT(names(manager),
                ElementsAre("Master Bypass", "Group - Display 0", "Group - Display 1", "Group - Display 2"));

    const AAX_IParameter& bypass = *manager.GetParameter(0);
    EXPECT_EQ(bypass.GetNumberOfSteps(), 2u);
    EXPECT_EQ(bypass.GetType(), AAX_eParameterType_Discrete);
    EXPECT_TRUE(bypass.Automatable());
    EXPECT_EQ(bypass.GetNormalizedDefaultValue(), 0.0);
    // The text for the off state is "bypass", that for the on state "on".
    EXPECT_EQ(shown(bypass), "bypass");
    bridge.wrapper->UpdateParameterNormalizedValue("MasterBypassID", 1.0);
    EXPECT_EQ(shown(bypass), "on");

    // Defaults are the hosted values when the parameters are made: 0, 0.125, 0.25.
    for (int32_t i = 1; i <= 3; ++i)
    {
        const AAX_IParameter& parameter = *manager.GetParameter(i);
        // Place 3 gives 0.125 * 2 = 0.25. These multiples of 0.125 are exact in float and in
        // double, so plain equality holds.
        EXPECT_EQ(parameter.GetNormalizedDefaultValue(), 0.125 * (i - 1)) << i;
        EXPECT_EQ(parameter.GetType(), AAX_eParameterType_Continuous);
        EXPECT_TRUE(parameter.Automatable());
    }
    EXPECT_EQ(shown(*manager.GetParameter(3)), "0.25");
    EXPECT_EQ(fake.log->parameterSetCount, 0); // the bypass reaches no hosted parameter
}

// With the display names turned off in the fake, each parameter is first asked for by the vendor
// request and then by effGetParamName, whose answer becomes the name. The sample rate is set
// before the instance is switched on, and both come after the names.
TEST(AaxParameters, EffectInitAsksNamesThenSwitchesOnAtTheHostsRate)
{
    FakePluginInstall fake;
    fake.log->setup.numParams = 2;
    fake.log->setup.displayNames = false;
    HostedBridge bridge(48000.0f);
    EXPECT_THAT(names(bridge.wrapper->ParameterManager()),
                ElementsAre("Master Bypass", "Param 0", "Param 1"));
    EXPECT_THAT(fake.opcodes(), ElementsAre(effOpen, effVendorSpecific, effGetParamName, effVendorSpecific,
                                            effGetParamName, effSetSampleRate, effMainsChanged));
    // The second vendor request, so the one for parameter 1. Its index says what is asked and its
    // value says for which parameter; effGetParamName carries the parameter in its index instead.
    const RecordedCall name = fake.calls(effVendorSpecific)[1];
    EXPECT_EQ(name.index, kVendorRequestParameterDisplayName);
    EXPECT_EQ(name.value, 1);
    EXPECT_EQ(name.opt, 2048.0f);
    EXPECT_EQ(fake.calls(effGetParamName)[1].index, 1);
    EXPECT_EQ(fake.calls(effSetSampleRate)[0].opt, 48000.0f);
    EXPECT_EQ(fake.calls(effMainsChanged)[0].value, 1);
    EXPECT_EQ(bridge.wrapper->timeInfo()->sampleRate, 48000.0);
}

// No hosted parameters leaves the same list as no hosted instance at all.
TEST(AaxParameters, AHostedPluginWithoutParametersShowsOnlyTheBypass)
{
    FakePluginInstall fake;
    fake.log->setup.numParams = 0;
    HostedBridge bridge;
    EXPECT_THAT(identifiers(bridge.wrapper->ParameterManager()), ElementsAre("MasterBypassID"));
}

TEST(AaxParameters, HostValuesReachTheHostedInstance)
{
    FakePluginInstall fake;
    HostedBridge bridge;
    AEffect* effect = bridge.wrapper->hostedInstance();
    // The ID "1" is hosted parameter 1, although it stands at place 2 of the manager.
    EXPECT_EQ(bridge.wrapper->UpdateParameterNormalizedValue("1", 0.75), AAX_SUCCESS);
    ASSERT_EQ(fake.log->parameterSetCount, 1);
    EXPECT_EQ(fake.log->parameterSets[0].index, 1);
    EXPECT_EQ(fake.log->parameterSets[0].value, 0.75f);
    EXPECT_EQ(effect->getParameter(effect, 1), 0.75f);
    double value = 0.0;
    EXPECT_EQ(bridge.wrapper->GetParameterNormalizedValue("1", &value), AAX_SUCCESS);
    EXPECT_EQ(value, 0.75);
    // A value that comes from the host is only confirmed as current. A touch or a set request here
    // would send the host's own change back to it as a user's edit.
    ASSERT_EQ(bridge.automation.records.size(), 1u);
    EXPECT_EQ(bridge.automation.records[0].kind, AutomationRecord::current);
    EXPECT_EQ(bridge.automation.records[0].id, "1");

    // Beyond the taper's range the hosted instance gets the taper's value.
    bridge.wrapper->UpdateParameterNormalizedValue("2", 1.5);
    // The second set in the log: 1.5 was held to the top of the range, 1.0.
    EXPECT_EQ(fake.log->parameterSets[1].value, 1.0f);
    // Three hosted parameters have the IDs "0" to "2", so "3" is the first that does not exist.
    EXPECT_EQ(bridge.wrapper->UpdateParameterNormalizedValue("3", 0.5), AAX_ERROR_INVALID_PARAMETER_ID);
}

// The hosted editor's gesture: begin, automate (with the library's own value, not the one it sends), end;
// the host applies the value back, so the library receives it once more.
TEST(AaxParameters, HostedGesturesBecomeHostAutomation)
{
    FakePluginInstall fake;
    HostedBridge bridge;
    AEffect* effect = bridge.wrapper->hostedInstance();
    // Set on the hosted instance directly, past the bridge, so the library holds 0.6 while the AAX
    // parameter has not yet been told.
    effect->setParameter(effect, 2, 0.6f);
    // Forgets that direct set; what is counted from here on is what comes back through the bridge.
    fake.log->parameterSetCount = 0;

    EXPECT_EQ(fake.callHost(effect, audioMasterBeginEdit, 2, 0.0f), 0);
    // The 0.9 sent here must turn up nowhere below.
    EXPECT_EQ(fake.callHost(effect, audioMasterAutomate, 2, 0.9f), 0);
    EXPECT_EQ(fake.callHost(effect, audioMasterEndEdit, 2, 0.0f), 0);

    const std::vector<AutomationRecord>& records = bridge.automation.records;
    // Three calls make four records, because the automate call leaves two: the request to set the
    // value, then the value made current when the host applies it.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].kind, AutomationRecord::touch);
    EXPECT_EQ(records[1].kind, AutomationRecord::setRequest);
    // The value began as the float 0.6f, which is not the double 0.6; hence the comparison in
    // float.
    EXPECT_FLOAT_EQ(records[1].value, 0.6);
    EXPECT_EQ(records[2].kind, AutomationRecord::current);
    EXPECT_EQ(records[3].kind, AutomationRecord::release);
    for (const AutomationRecord& record : records)
        EXPECT_EQ(record.id, "2");
    ASSERT_EQ(fake.log->parameterSetCount, 1);
    EXPECT_EQ(fake.log->parameterSets[0].index, 2);
    EXPECT_EQ(fake.log->parameterSets[0].value, 0.6f);
}

// Index 3 is the telling one: the manager has four entries with the bypass, so a check against its
// size would let 3 through, while the hosted parameters end at 2.
TEST(AaxParameters, RequestsForAnIndexOutsideTheListAnswerZeroAndDoNothing)
{
    FakePluginInstall fake;
    HostedBridge bridge;
    AEffect* effect = bridge.wrapper->hostedInstance();
    for (int32_t index : {-1, 3, 1000})
        for (int32_t opcode : {audioMasterAutomate, audioMasterBeginEdit, audioMasterEndEdit})
            EXPECT_EQ(fake.callHost(effect, opcode, index, 0.5f), 0) << opcode << " " << index;
    EXPECT_TRUE(bridge.automation.records.empty());
    EXPECT_EQ(fake.log->parameterSetCount, 0);
}

TEST(AaxChunk, OneChunkAtIndexZero)
{
    FakePluginInstall fake;
    HostedBridge bridge;
    int32_t count = 0;
    EXPECT_EQ(bridge.wrapper->GetNumberOfChunks(&count), AAX_SUCCESS);
    EXPECT_EQ(count, 1);
    AAX_CTypeID id = 0;
    EXPECT_EQ(bridge.wrapper->GetChunkIDFromIndex(0, &id), AAX_SUCCESS);
    // The four characters 'V', 'S', 'T' and a space, one per byte from the highest down: 0x56,
    // 0x53, 0x54, 0x20.
    EXPECT_EQ(id, 0x56535420u);
    for (int32_t index : {-1, 1, 2})
        EXPECT_EQ(bridge.wrapper->GetChunkIDFromIndex(index, &id), AAX_ERROR_INVALID_CHUNK_INDEX) << index;
}

TEST(AaxChunk, CarriesTheHostedStateAsVstData)
{
    FakePluginInstall fake;
    HostedBridge bridge;
    // Moves one value off its default, so that the chunk must hold the present state and not the
    // one at the start.
    bridge.wrapper->UpdateParameterNormalizedValue("0", 0.5);
    uint32_t size = 0;
    ASSERT_EQ(bridge.wrapper->GetChunkSize(0x56535420u, &size), AAX_SUCCESS);
    // The fake's state is the four letters "FAKE" and one float for each of three parameters: 4 +
    // 3 * 4 = 16 bytes.
    EXPECT_EQ(size, 4u + 3u * sizeof(float));
    std::vector<char> record = chunkRecord(size);
    auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(record.data());
    ASSERT_EQ(bridge.wrapper->GetChunk(0x56535420u, chunk), AAX_SUCCESS);
    EXPECT_EQ(chunk->fSize, static_cast<int32_t>(size));
    EXPECT_EQ(chunk->fVersion, 1);
    EXPECT_EQ(chunk->fManufacturerID, aax_four_char('Q', 'E', 'L', ' '));
    EXPECT_EQ(chunk->fProductID, static_cast<AAX_CTypeID>(recordingUniqueID));
    EXPECT_EQ(chunk->fPlugInID, aax_four_char('Q', 'E', 'L', 'N'));
    EXPECT_EQ(chunk->fChunkID, 0x56535420u);
    EXPECT_STREQ(reinterpret_cast<const char*>(chunk->fName), "VST data");
    // Parameter 0 as set above, the other two still at their defaults.
    const float values[3] = {0.5f, 0.125f, 0.25f};
    EXPECT_EQ(std::memcmp(aax_chunk_data(chunk), "FAKE", 4), 0);
    EXPECT_EQ(std::memcmp(aax_chunk_data(chunk) + 4, values, sizeof(values)), 0);
    // In VST 2.x index 0 asks for the whole bank and 1 for a single program; the bridge must save
    // and restore with the same one.
    for (const RecordedCall& call : fake.calls(effGetChunk))
        EXPECT_EQ(call.index, 0);
    // One request for the size and one for the data: the bridge asks the library anew each time,
    // which is why the size may differ between the two.
    EXPECT_EQ(fake.calls(effGetChunk).size(), 2u);

    // Handed back to the library as it is; its answer (0 here) is not taken for a refusal.
    fake.log->callCount = 0;
    EXPECT_EQ(bridge.wrapper->SetChunk(0x56535420u, chunk), AAX_SUCCESS);
    ASSERT_EQ(fake.calls(effSetChunk).size(), 1u);
    EXPECT_EQ(fake.calls(effSetChunk)[0].index, 0);
    EXPECT_EQ(fake.log->restoredSize, static_cast<VstIntPtr>(size));
    EXPECT_EQ(std::memcmp(fake.log->restored, aax_chunk_data(chunk), size), 0);

    // The comparison is with the live state: it agrees right after the restore and no longer does
    // once one parameter has moved.
    AAX_CBoolean same = 0;
    EXPECT_EQ(bridge.wrapper->CompareActiveChunk(chunk, &same), AAX_SUCCESS);
    EXPECT_TRUE(same);
    bridge.wrapper->UpdateParameterNormalizedValue("2", 1.0);
    EXPECT_EQ(bridge.wrapper->CompareActiveChunk(chunk, &same), AAX_SUCCESS);
    EXPECT_FALSE(same);
}

// The fake's state grows between the two requests, so the size the host allocated for is out of
// date. GetChunk has to notice this before it writes even the header.
TEST(AaxChunk, AStateThatChangedSizeSinceTheSizeRequestIsRefusedUnwritten)
{
    FakePluginInstall fake;
    fake.log->setup.stateGrowth = 8;
    HostedBridge bridge;
    uint32_t size = 0;
    ASSERT_EQ(bridge.wrapper->GetChunkSize(0x56535420u, &size), AAX_SUCCESS);
    // The 64 spare bytes hold the 8 of growth, so a state written by mistake would change the
    // record and fail the comparison, not run past the buffer.
    std::vector<char> record = chunkRecord(size + 64);
    const std::vector<char> untouched = record;
    EXPECT_EQ(bridge.wrapper->GetChunk(0x56535420u, reinterpret_cast<AAX_SPlugInChunk*>(record.data())),
              AAX_ERROR_INCORRECT_CHUNK_SIZE);
    EXPECT_EQ(record, untouched);
}

TEST(AaxChunk, AnotherChunkIdIsRefused)
{
    FakePluginInstall fake;
    HostedBridge bridge;
    // The plug-in's own ID, which is right in the header's fPlugInID but names no chunk.
    const AAX_CTypeID other = aax_four_char('Q', 'E', 'L', 'N');
    uint32_t size = 0;
    std::vector<char> record = chunkRecord(16);
    auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(record.data());
    // Size and ID agree with the record and with the ID passed in, so the ID is left as the reason
    // for the refusal.
    chunk->fSize = 16;
    chunk->fChunkID = other;
    EXPECT_EQ(bridge.wrapper->GetChunkSize(other, &size), AAX_ERROR_INVALID_CHUNK_ID);
    EXPECT_EQ(bridge.wrapper->GetChunk(other, chunk), AAX_ERROR_INVALID_CHUNK_ID);
    EXPECT_EQ(bridge.wrapper->SetChunk(other, chunk), AAX_ERROR_INVALID_CHUNK_ID);
    // The refusal comes before the library is asked for its state or handed another.
    EXPECT_TRUE(fake.calls(effGetChunk).empty());
    EXPECT_TRUE(fake.calls(effSetChunk).empty());
}
