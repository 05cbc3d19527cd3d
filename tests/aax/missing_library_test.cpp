// The bridge without a hosted instance: no library, a file that is no library, a library without the entry,
// or one that makes no instance. Every operation answers as it must and every block is silent.

#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aax/effect_description.h"
#include "aax/hosted_plugin_loader.h"
#include "aax/vst_aax_wrapper_gui.h"
#include "recording_host.h"

using ::testing::ElementsAre;

namespace
{
// One way to have no usable library: `what` becomes the end of the test's name, and `prepare` puts
// the files, if there are any, where the bridge will look.
struct Situation
{
    const char* what;
    std::function<void(HostedLibraryInstall&)> prepare;
};

// The test parameter is the index into this table. A further entry moves the number of the case
// without an instance, which is 3 in SetUp and situationName, and the end of the range at the
// bottom.
const Situation situations[] = {
    {"NoLibrary", [](HostedLibraryInstall&) {}},
    {"NotALibrary",
     [](HostedLibraryInstall& install) { std::ofstream(install.libraryPath()) << "not a shared object"; }},
    // The bridge's own plug-in exports no VSTPluginMain.
    {"NoEntry", [](HostedLibraryInstall& install) { install.place(TW3_AAX_PLUGIN); }},
};
} // namespace

// Each run fills just one of the two install pointers: parameters 0 to 2 prepare a folder from the
// table, while 3 uses the working fake and tells it to decline.
class AaxWithoutHostedInstance : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        if (GetParam() < 3)
        {
            install = std::make_unique<HostedLibraryInstall>(folder / "programs");
            situations[GetParam()].prepare(*install);
        }
        else
        {
            fake = std::make_unique<FakePluginInstall>();
            fake->log->setup.declineInstance = true;
        }
    }

    // Declared before the install made inside it: members are destroyed in reverse order, so the
    // folder goes last.
    TempFolder folder;
    std::unique_ptr<HostedLibraryInstall> install;
    std::unique_ptr<FakePluginInstall> fake;
};

TEST_P(AaxWithoutHostedInstance, DescriptionReportsNullObjectAndDescribesNothing)
{
    RecordingCollection collection;
    EXPECT_EQ(GetEffectDescriptions(&collection), AAX_ERROR_NULL_OBJECT);
    EXPECT_TRUE(collection.effects.empty());
    EXPECT_TRUE(collection.packageNames.empty());
    EXPECT_TRUE(collection.manufacturer.empty());
    // The descriptor was asked for but left blank. Unlike a failing descriptor call, a missing
    // instance leaves the package unnamed too.
    EXPECT_TRUE(collection.descriptors.at(0)->names.empty());
}

TEST_P(AaxWithoutHostedInstance, InstanceKeepsOnlyTheBypassAndRendersSilence)
{
    HostedBridge bridge;
    EXPECT_EQ(bridge.wrapper->hostedInstance(), nullptr);
    EXPECT_EQ(bridge.initResult, AAX_SUCCESS);
    EXPECT_EQ(bridge.wrapper->ParameterManager().NumParameters(), 1);
    EXPECT_STREQ(bridge.wrapper->ParameterManager().GetParameter(0)->Identifier(), "MasterBypassID");

    const AAX_CTypeID vst = aax_four_char('V', 'S', 'T', ' ');
    // Filled with a marker, as `size` is with 7, so that a write by any of the refused calls would
    // show.
    std::vector<char> record(sizeof(AAX_SPlugInChunkHeader) + 16, '\x5a');
    const std::vector<char> untouched = record;
    auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(record.data());
    uint32_t size = 7;
    AAX_CTypeID id = 0;
    EXPECT_EQ(bridge.wrapper->GetChunkIDFromIndex(0, &id), AAX_SUCCESS);
    EXPECT_EQ(bridge.wrapper->GetChunkIDFromIndex(1, &id), AAX_ERROR_INVALID_CHUNK_INDEX);
    EXPECT_EQ(bridge.wrapper->GetChunkSize(vst, &size), AAX_ERROR_NULL_OBJECT);
    EXPECT_EQ(bridge.wrapper->GetChunk(vst, chunk), AAX_ERROR_NULL_OBJECT);
    EXPECT_EQ(bridge.wrapper->SetChunk(vst, chunk), AAX_ERROR_NULL_OBJECT);
    // An unknown ID is refused as such even here, so the ID is checked before the missing instance
    // is noticed.
    EXPECT_EQ(bridge.wrapper->GetChunkSize(0, &size), AAX_ERROR_INVALID_CHUNK_ID);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(record, untouched);

    // The buffers start at 0.5: silence has to be written, it cannot come from leaving them alone.
    std::vector<float> left(128, 0.5f), right(128, 0.5f);
    float* outputs[] = {left.data(), right.data()};
    // A note-on and a running transport give the block input to handle; it must still come out
    // silent.
    bridge.midi.packets = {midi_packet(0, 0x90, 60, 100)};
    bridge.transport.playing = true;
    bridge.render(128, outputs);
    EXPECT_EQ(left, std::vector<float>(128, 0.0f));
    EXPECT_EQ(right, std::vector<float>(128, 0.0f));

    std::unique_ptr<AAX_CEffectGUI> gui(VSTAAXWrapperGUI::Create());
    gui->Initialize(bridge.wrapper.get());
    AAX_Point point;
    EXPECT_EQ(gui->GetViewSize(&point), AAX_ERROR_NULL_OBJECT);
    // The address of this int serves as the window handle. Setting and removing the container has
    // no result to check; the calls only have to return.
    int window = 0;
    FixedViewContainer container(AAX_eViewContainer_Type_HWND, &window);
    gui->SetViewContainer(&container);
    gui->SetViewContainer(nullptr);
}

std::string situationName(const ::testing::TestParamInfo<int>& info)
{
    return info.param < 3 ? situations[info.param].what : "NoInstance";
}

// Range leaves out its end, so the parameters are 0, 1, 2 and 3.
INSTANTIATE_TEST_SUITE_P(Situations, AaxWithoutHostedInstance, ::testing::Range(0, 4), situationName);

TEST(AaxHostedPluginPath, IsTheProductsBin64FolderUnderProgramFiles)
{
    TempFolder folder;
    // The space, the parentheses and the non-ASCII bytes must come through the building of the
    // path unchanged.
    HostedLibraryInstall install(folder / "Programme (x86) \xC3\xA4");
    EXPECT_EQ(hostedPluginPath(), install.libraryPath());
}
