// The parameter controller between the scripts and the storage, with a host callback that records what
// the controller tells the host.

#include "shells/vst/simple_parameter_storage.h"
#include "shells/vst/vst_effect.h"
#include "shells/vst/vst_parameter_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Both the host callback and the listener record into this type, so one exact comparison serves
// the expected lists of each.
struct HostCall
{
    int32_t opcode;
    int32_t index;
    float value;
    bool operator==(const HostCall& other) const
    {
        return opcode == other.opcode && index == other.index && value == other.value;
    }
};

// Global because the host callback is a plain function with no context pointer of the test's to
// write through. It outlives each test, so the fixture empties it.
std::vector<HostCall> hostCalls;

// Answers 1 to every opcode and keeps only the opcode, index and float; the pointer-sized
// arguments are dropped.
VstIntPtr record_host_call(AEffect*, int32_t opcode, int32_t index, VstIntPtr, void*, float opt)
{
    hostCalls.push_back({opcode, index, opt});
    return 1;
}

class StubEffect : public VstEffect
{
public:
    StubEffect() : VstEffect(record_host_call, 1, 3) {}

protected:
    void processReplacing(float**, float**, int32_t) override {}
};

// The host form is a tenth of the stored value, so tests see which form reaches the host.
class TenthsStorage : public SimpleParameterStorage
{
public:
    TenthsStorage() : SimpleParameterStorage(3)
    {
        // Parameters 0 and 1 are automatable and 2 is not, which gives the tests one index whose
        // edits must stay away from the host.
        for (uint64_t i = 0; i < 3; ++i)
            setAutomatable(i, i != 2);
    }
    // A stored 4.0 reads as 0.4 here, so a raw value passed to the host by mistake would show.
    // Only this direction is overridden; `fromNormal` stays the base's.
    float toNormal(uint64_t index) override { return getValue(index) / 10.0f; }
};

class Listener : public QelParameterListener
{
public:
    // The opcode has no meaning for a listener and is held at 0, which the expected lists repeat.
    void parameterChanged(int32_t index, float value) override { changes.push_back({0, index, value}); }
    std::vector<HostCall> changes;
};
} // namespace

class ParameterController : public ::testing::Test
{
protected:
    // Runs after the members are built, so any call the effect makes to the host during
    // construction is discarded too.
    void SetUp() override { hostCalls.clear(); }

    // The controllers are locals of each test and hold pointers to these two, which outlive them
    // as fixture members.
    StubEffect plugin;
    TenthsStorage storage;
};

TEST_F(ParameterController, TheEditorsEditsReachTheHostInItsForm)
{
    QelVSTParameterController editor(&plugin, &storage, true);
    editor.beginParameterChange(1);
    editor.setParameter(1, 4.0f);
    // The repeated value must not reach the host again: one automate call is expected for the two
    // sets.
    editor.setParameter(1, 4.0f);
    editor.endParameterChange(1);
    EXPECT_EQ(storage.getValue(1), 4.0f);
    EXPECT_EQ(hostCalls, (std::vector<HostCall>{{audioMasterBeginEdit, 1, 0.0f},
                                                {audioMasterAutomate, 1, 0.4f},
                                                {audioMasterEndEdit, 1, 0.0f}}));
}

TEST_F(ParameterController, SomeEditsStayWithThePlugin)
{
    QelVSTParameterController editor(&plugin, &storage, true);
    editor.setParameter(2, 1.0f); // not automatable
    editor.beginParameterChange(2);
    editor.setParameter(3, 1.0f); // no such parameter
    editor.setParameter(-1, 1.0f);
    // NaN compares unequal to everything, itself included, so a check for a changed value would
    // not hold it back.
    editor.setParameter(0, std::nanf(""));
    {
        // The inner scope ends the suppression. The edit made under it is still stored: parameter
        // 0 reads 2.0 below.
        AutomationSuppressor quiet(&editor);
        editor.beginParameterChange(0);
        editor.setParameter(0, 2.0f);
    }
    // With false as the last argument the controller stores the 5.0 but tells the host nothing,
    // although parameter 1 is automatable.
    QelVSTParameterController synthSide(&plugin, &storage, false);
    synthSide.beginParameterChange(1);
    synthSide.setParameter(1, 5.0f);

    EXPECT_TRUE(hostCalls.empty());
    EXPECT_EQ(storage.getValue(0), 2.0f);
    EXPECT_EQ(storage.getValue(1), 5.0f);
    EXPECT_EQ(storage.getValue(2), 1.0f);
}

TEST_F(ParameterController, SyncTellsTheListenerOfEachChangeOnce)
{
    QelVSTParameterController editor(&plugin, &storage, true);
    Listener listener;
    editor.setListener(&listener);
    // Written straight to the storage, past the controller, so only a sync can discover it.
    // Parameter 1 is untouched and must not be reported.
    storage.setValue(0, 3.0f);
    storage.setValue(2, 7.0f);
    editor.syncParameters();
    editor.syncParameters();
    EXPECT_EQ(listener.changes, (std::vector<HostCall>{{0, 0, 3.0f}, {0, 2, 7.0f}}));

    // What the controller set or read itself is no news to it.
    listener.changes.clear();
    editor.setParameter(1, 6.0f);
    storage.setValue(2, 8.0f);
    // Reading the new 8.0 makes it known to the controller, so the sync that follows has nothing
    // left to report.
    EXPECT_EQ(editor.getParameter(2), 8.0f);
    editor.syncParameters();
    EXPECT_TRUE(listener.changes.empty());
    EXPECT_EQ(editor.getParameter(3), 0.0f);
}

// Every value stored, by the host's form or through a controller, is marked for the holder of the DSP,
// which reads the marks through either controller.
TEST_F(ParameterController, TheStorageMarksEveryValueItStores)
{
    QelVSTParameterController editor(&plugin, &storage, true);
    QelVSTParameterController synthSide(&plugin, &storage, false);
    // Both controllers hand out the same object, so marks taken through one are gone for the
    // other.
    ASSERT_EQ(synthSide.changes(), editor.changes());
    ASSERT_NE(synthSide.changes(), nullptr);
    storage.fromNormal(2, 0.5f);
    editor.setParameter(1, 6.0f);
    storage.setValue(7, 1.0f); // past the last
    std::vector<uint64_t> marked;
    synthSide.changes()->take(3, [&](uint64_t index) { marked.push_back(index); });
    // Index 2 was stored before 1, yet the marks arrive in ascending order. Taking them also
    // clears them, as the second take shows.
    EXPECT_EQ(marked, (std::vector<uint64_t>{1, 2}));
    marked.clear();
    synthSide.changes()->take(3, [&](uint64_t index) { marked.push_back(index); });
    EXPECT_TRUE(marked.empty());
}

TEST_F(ParameterController, WithoutStorageItSaysSo)
{
    QelVSTParameterController lost(&plugin, nullptr, true);
    testing::internal::CaptureStdout();
    lost.setParameter(0, 1.0f);
    EXPECT_EQ(lost.getParameter(0), 0.0f);
    lost.syncParameters();
    // Three calls print two messages, so one of them stays silent. Capture starts after
    // construction and covers only those calls.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: NO PARAMETERS!ERROR: NO PARAMETERS!");
    EXPECT_EQ(lost.changes(), nullptr);
}
