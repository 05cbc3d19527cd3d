// The editor view: the hosted editor opened in the host's native window and sized by it, with the recording
// fake as the hosted library.

#include <memory>

#include <gtest/gtest.h>

#include "aax/vst_aax_wrapper_gui.h"
#include "recording_host.h"

namespace
{
// Initialize is what ties the view to its wrapper, so it follows Create at once. The callers
// declare the bridge before the view, so the view is destroyed first.
std::unique_ptr<AAX_CEffectGUI> guiFor(HostedBridge& bridge)
{
    std::unique_ptr<AAX_CEffectGUI> gui(VSTAAXWrapperGUI::Create());
    gui->Initialize(bridge.wrapper.get());
    return gui;
}
} // namespace

TEST(AaxView, OpensTheHostedEditorInTheHostsWindowAndClosesItWithTheContainer)
{
    FakePluginInstall fake;
    HostedBridge bridge;
    std::unique_ptr<AAX_CEffectGUI> gui = guiFor(bridge);
    // Only the address counts: it serves as the native window handle and is never used as a
    // number.
    int window = 0;
    // The first kind comes round again, so the same view also has to open after earlier closes.
    for (int32_t kind :
         {AAX_eViewContainer_Type_HWND, AAX_eViewContainer_Type_NSView, AAX_eViewContainer_Type_HWND})
    {
        FixedViewContainer container(kind, &window);
        // Rewinding the count drops earlier rounds, so one open and one close are expected in
        // every round.
        fake.log->callCount = 0;
        gui->SetViewContainer(&container);
        ASSERT_EQ(fake.calls(effEditOpen).size(), 1u) << kind;
        EXPECT_EQ(fake.calls(effEditOpen)[0].ptr, &window);
        EXPECT_EQ(fake.log->editorWindow, &window);
        gui->SetViewContainer(nullptr);
        EXPECT_EQ(fake.calls(effEditClose).size(), 1u);
        EXPECT_EQ(fake.log->editorWindow, nullptr);
    }
}

TEST(AaxView, ReportsTheHostedEditorsSize)
{
    FakePluginInstall fake;
    HostedBridge bridge;
    std::unique_ptr<AAX_CEffectGUI> gui = guiFor(bridge);
    AAX_Point size;
    ASSERT_EQ(gui->GetViewSize(&size), AAX_SUCCESS);
    EXPECT_EQ(size.horz, static_cast<float>(recordingEditorWidth));
    EXPECT_EQ(size.vert, static_cast<float>(recordingEditorHeight));
}

TEST(AaxView, OtherContainersAndNullWindowsOpenNothing)
{
    FakePluginInstall fake;
    HostedBridge bridge;
    std::unique_ptr<AAX_CEffectGUI> gui = guiFor(bridge);
    int window = 0;
    FixedViewContainer embedded(AAX_eViewContainer_Type_UIView, &window);
    FixedViewContainer none(AAX_eViewContainer_Type_NULL, &window);
    // The kind is one the view accepts, so here the null window alone must prevent the open.
    FixedViewContainer nullWindow(AAX_eViewContainer_Type_HWND, nullptr);
    for (FixedViewContainer* container : {&embedded, &none, &nullWindow})
    {
        gui->SetViewContainer(container);
        gui->SetViewContainer(nullptr);
    }
    EXPECT_TRUE(fake.calls(effEditOpen).empty());
    EXPECT_EQ(fake.log->editorWindow, nullptr);
    // The size is answered although no container was ever accepted and no editor opened.
    AAX_Point size;
    EXPECT_EQ(gui->GetViewSize(&size), AAX_SUCCESS);
    EXPECT_EQ(size.horz, static_cast<float>(recordingEditorWidth));
}

TEST(AaxView, AGuiWithoutItsInstanceAnswersNullObject)
{
    std::unique_ptr<AAX_CEffectGUI> gui(VSTAAXWrapperGUI::Create());
    gui->Initialize(nullptr);
    AAX_Point size;
    EXPECT_EQ(gui->GetViewSize(&size), AAX_ERROR_NULL_OBJECT);
    int window = 0;
    FixedViewContainer container(AAX_eViewContainer_Type_HWND, &window);
    // No expectation follows: without an instance to forward to, both calls pass simply by
    // returning.
    gui->SetViewContainer(&container);
    gui->SetViewContainer(nullptr);
}
