// The bridge's description of itself to an AAX host, and the life of the hosted instances behind it, with
// the recording fake as the hosted library.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aax/effect_description.h"
#include "recording_host.h"

using ::testing::ElementsAre;

namespace
{
// The parameter is a reference to five chars, four letters and the terminator, so a literal of any
// other length does not compile.
constexpr AAX_CTypeID fourChars(const char (&text)[5])
{
    return aax_four_char(text[0], text[1], text[2], text[3]);
}
} // namespace

TEST(AaxDescription, DescribesOneInstrumentFromTheHostedAnswers)
{
    // Declared before anything that reaches the bridge, so the fake library is in place when the
    // bridge looks for it.
    FakePluginInstall fake;
    RecordingCollection collection;
    // An ASSERT, as the one on the size below: the lines after them index the first effect, which
    // a failed description would not have added.
    ASSERT_EQ(GetEffectDescriptions(&collection), AAX_SUCCESS);

    ASSERT_EQ(collection.effects.size(), 1u);
    EXPECT_EQ(collection.effects[0].first, "com.velmora.Recording Fake AAX");
    const RecordingDescriptor& descriptor = *collection.effects[0].second;
    EXPECT_THAT(descriptor.names, ElementsAre("Recording Fake"));
    EXPECT_THAT(descriptor.categories, ElementsAre(0x800u));
    ASSERT_TRUE(descriptor.setup);
    const AAX_SInstrumentSetupInfo& setup = *descriptor.setup;
    EXPECT_FALSE(setup.mNeedsGlobalMIDI);
    EXPECT_TRUE(setup.mNeedsInputMIDI);
    EXPECT_EQ(descriptor.midiInputName, "Recording Fake MIDI In");
    EXPECT_EQ(setup.mInputMIDIChannelMask, 1u);
    EXPECT_TRUE(setup.mNeedsTransport);
    // One sum stands for three counts; 0 means that none of them is set, as long as none is
    // negative.
    EXPECT_EQ(setup.mNumAdditionalInputMIDINodes + setup.mNumMeters + setup.mNumAuxOutputStems, 0);
    EXPECT_EQ(setup.mInputStemFormat, 0x10002u);
    EXPECT_EQ(setup.mOutputStemFormat, 0x10002u);
    EXPECT_TRUE(setup.mCanBypass);
    EXPECT_FALSE(setup.mUseHostGeneratedGUI);
    EXPECT_EQ(setup.mManufacturerID, fourChars("QEL "));
    EXPECT_EQ(setup.mProductID, static_cast<AAX_CTypeID>(recordingUniqueID));
    EXPECT_EQ(setup.mPluginID, fourChars("QELN"));
    EXPECT_EQ(descriptor.render, &AAX_CInstrumentParameters::StaticRenderAudio);
    EXPECT_NE(descriptor.createParameters, nullptr);
    EXPECT_NE(descriptor.createGUI, nullptr);

    EXPECT_EQ(collection.manufacturer, "Tarnwell Tests");
    // The full product name goes first, then the short one that the vendor request fetched.
    EXPECT_THAT(collection.packageNames, ElementsAre("Recording Fake", "Fake Short"));
    EXPECT_EQ(collection.version, 1u);

    // One temporary instance, asked and closed; the library heard the bridge's host name.
    EXPECT_EQ(fake.log->instancesMade, 1);
    EXPECT_EQ(fake.log->instancesClosed, 1);
    EXPECT_EQ(std::string(fake.log->hostProduct), "QEL AAX2 Host");
    EXPECT_EQ(fake.log->productAnswer, 1);
    EXPECT_EQ(fake.log->versionAnswer, 1);
    // The exact list also rules out other calls: describing the plug-in neither sets a sample rate
    // nor switches the instance on.
    EXPECT_THAT(fake.opcodes(),
                ElementsAre(effOpen, effGetVendorString, effGetProductString, effVendorSpecific, effClose));
    const RecordedCall shortName = fake.calls(effVendorSpecific)[0];
    EXPECT_EQ(shortName.index, kVendorRequestShortProductName);
    EXPECT_EQ(shortName.value, 0);
    EXPECT_EQ(shortName.opt, 0.0f);
}

// With only the replacing flag left, the fake announces neither an editor nor a synth. The
// category differs from that of the instrument above, the host is told to draw the view itself,
// and no GUI creator is registered.
TEST(AaxDescription, AnEffectWithoutEditorIsAnEffectInTheHostsGenericView)
{
    FakePluginInstall fake;
    fake.log->setup.flags = effFlagsCanReplacing;
    RecordingCollection collection;
    ASSERT_EQ(GetEffectDescriptions(&collection), AAX_SUCCESS);
    const RecordingDescriptor& descriptor = *collection.effects.at(0).second;
    EXPECT_THAT(descriptor.categories, ElementsAre(0x2000u));
    EXPECT_TRUE(descriptor.setup->mUseHostGeneratedGUI);
    EXPECT_EQ(descriptor.createGUI, nullptr);
    EXPECT_EQ(descriptor.procCount, 1);
}

// The library writes the short name without a terminator (up to the 24 bytes it is given).
TEST(AaxDescription, ShortPackageNameIsTheLibrarysAnswerOrTheProductCutToSixteen)
{
    // The third answer shows both limits: 24 bytes of it arrive at most, "A Short Name Longer
    // Than", and the cut to 16 leaves "A Short Name Lon". With no answer the product name takes
    // its place; "Recording Fake" has 14 characters and stays whole.
    struct Case
    {
        const char* answer;
        const char* expected;
    } cases[] = {
        {"Fake Short", "Fake Short"},
        {"Tiny", "Tiny"},
        {"A Short Name Longer Than Twenty-Four", "A Short Name Lon"},
        {nullptr, "Recording Fake"},
    };
    for (const Case& c : cases)
    {
        // A new install for each case, so that no setup or log carries over from the case before.
        FakePluginInstall fake;
        fake.log->setup.shortName = c.answer;
        RecordingCollection collection;
        ASSERT_EQ(GetEffectDescriptions(&collection), AAX_SUCCESS);
        EXPECT_THAT(collection.packageNames, ElementsAre("Recording Fake", c.expected))
            << (c.answer ? c.answer : "(none)");
    }
}

// The failing call's own code comes back from the description and the effect is not added, yet the
// package names and the version are still set and the temporary instance is still closed.
TEST(AaxDescription, AFailingCallSkipsTheEffectButNamesThePackage)
{
    FakePluginInstall fake;
    struct FailingCategory : RecordingCollection
    {
        AAX_IEffectDescriptor* NewDescriptor() override
        {
            // The base class makes a RecordingDescriptor but returns it as the interface, which
            // has no categoryResult; hence the cast.
            auto* descriptor = static_cast<RecordingDescriptor*>(RecordingCollection::NewDescriptor());
            descriptor->categoryResult = -20001;
            return descriptor;
        }
    } failing;
    EXPECT_EQ(GetEffectDescriptions(&failing), -20001);
    EXPECT_TRUE(failing.effects.empty());
    EXPECT_THAT(failing.packageNames, ElementsAre("Recording Fake", "Fake Short"));
    EXPECT_EQ(failing.version, 1u);
    EXPECT_EQ(fake.log->instancesClosed, 1);
}

// A collection that gives no descriptor and a null collection get the same answer. That no
// instance was made shows that the descriptor is asked for before the hosted library is put to
// work.
TEST(AaxDescription, NoDescriptorDescribesNothingAndLoadsNothing)
{
    FakePluginInstall fake;
    RecordingCollection collection;
    collection.givesDescriptors = false;
    EXPECT_EQ(GetEffectDescriptions(&collection), AAX_ERROR_NULL_OBJECT);
    EXPECT_EQ(GetEffectDescriptions(nullptr), AAX_ERROR_NULL_OBJECT);
    EXPECT_EQ(fake.log->instancesMade, 0);
    EXPECT_TRUE(collection.packageNames.empty());
}

TEST(AaxInstance, OpensOnConstructionAndSwitchesOffAndClosesOnDestruction)
{
    FakePluginInstall fake;
    {
        // The inner scope ends the bridge's life before the checks below, which look at what its
        // destructor did.
        HostedBridge bridge;
        ASSERT_NE(bridge.wrapper->hostedInstance(), nullptr);
        EXPECT_EQ(bridge.initResult, AAX_SUCCESS);
        EXPECT_EQ(fake.log->automateWhileMade, 0);
        EXPECT_EQ(std::string(fake.log->hostProduct), "QEL AAX2 Host");
        // Drops the calls of construction from the log, so that only those of destruction are left
        // to compare.
        fake.log->callCount = 0;
    }
    EXPECT_THAT(fake.opcodes(), ElementsAre(effMainsChanged, effClose));
    // Value 0 switches off; this has to reach the instance before effClose, after which it may not
    // be called.
    EXPECT_EQ(fake.calls(effMainsChanged)[0].value, 0);
    EXPECT_EQ(fake.log->instancesClosed, 1);
}

TEST(AaxInstance, HostCallbackAnswersOnlyWhatTheBridgeKnows)
{
    FakePluginInstall fake;
    HostedBridge bridge;
    AEffect* effect = bridge.wrapper->hostedInstance();
    ASSERT_NE(effect, nullptr);
    // Any answer but 0 will do for an entry such as the one in vst_entry.cpp, which makes no
    // instance for a host of version 0.
    EXPECT_EQ(fake.callHost(effect, audioMasterVersion, 0, 0.0f), 1);
    EXPECT_EQ(fake.callHost(effect, audioMasterGetProductString, 0, 0.0f), 0); // null buffer
    // The time record travels as a pointer in the integer result, and it is the bridge's own, not
    // a copy.
    EXPECT_EQ(fake.callHost(effect, audioMasterGetTime, 0, 0.0f),
              reinterpret_cast<VstIntPtr>(bridge.wrapper->timeInfo()));
    for (int32_t opcode :
         {audioMasterSizeWindow, audioMasterIdle, audioMasterGetSampleRate, audioMasterCanDo})
        EXPECT_EQ(fake.callHost(effect, opcode, 0, 0.0f), 0) << opcode;
    EXPECT_TRUE(bridge.automation.records.empty());
}

TEST(AaxInstance, TwoInstancesOwnIndependentHostedInstances)
{
    FakePluginInstall fake;
    // Held by pointer so that it can be destroyed while the second bridge lives on.
    auto first = std::make_unique<HostedBridge>();
    HostedBridge second;
    ASSERT_NE(first->wrapper->hostedInstance(), second.wrapper->hostedInstance());
    EXPECT_EQ(fake.log->instancesMade, 2);
    first.reset();
    EXPECT_EQ(fake.log->instancesClosed, 1);

    float left[16], right[16];
    float* outputs[] = {left, right};
    second.render(16, outputs);
    // Rendered after the first instance was closed. The last sample, 15 of 0 to 15, shows that the
    // block was filled to its end.
    EXPECT_EQ(left[15], 0.25f);
    EXPECT_EQ(right[15], -0.25f);
}
