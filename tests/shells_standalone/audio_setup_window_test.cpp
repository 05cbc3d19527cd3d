// The audio setup dialog in its window on the display: it opens at the size it keeps, because a window
// manager holds a dialog that is not resizable at the size it first showed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "shells/standalone/audio_dialog_component.h"
#include "tools/test_host/editor_window.h"

namespace
{
// Made before the framework opens its display: a bare test display lacks the window-manager atoms that
// free windows need; this host window brings them for the process's whole life. Made at first use, on the
// display the process's own one has been named in DISPLAY by then.
const HostEditorWindow& window_manager_atoms()
{
    static const HostEditorWindow window{1, 1};
    return window;
}
} // namespace

// Each device type with "No Output" chosen (no current device: the panel shows the output list alone). The
// refresh passes after showing (the 1 ms timer, the type list's deferred notice) must leave the window as
// it was shown, the content filling it exactly and the Close button wholly inside.
TEST(AudioSetupWindow, OpensAtItsFinalSizeWithTheCloseButtonInsideOnNoOutput)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    ASSERT_TRUE(window_manager_atoms().isOpen()) << "the display DISPLAY names did not open";
    juce::ScopedJuceInitialiser_GUI framework;
    juce::AudioDeviceManager deviceManager;
    deviceManager.initialise(0, 2, nullptr, false, {}, nullptr);
    juce::StringArray typeNames;
    for (const juce::AudioIODeviceType* type : deviceManager.getAvailableDeviceTypes())
        typeNames.add(type->getTypeName());
    ASSERT_TRUE(typeNames.contains("ALSA"));

    for (const juce::String& typeName : typeNames)
    {
        SCOPED_TRACE(typeName.toStdString());
        deviceManager.setCurrentAudioDeviceType(typeName, true);
        juce::AudioDeviceManager::AudioDeviceSetup noOutput = deviceManager.getAudioDeviceSetup();
        noOutput.outputDeviceName = {};
        noOutput.inputDeviceName = {};
        deviceManager.setAudioDeviceSetup(noOutput, true);
        ASSERT_EQ(deviceManager.getCurrentAudioDevice(), nullptr);

        AudioDialogComponent content(deviceManager, nullptr);
        std::unique_ptr<juce::DialogWindow> window = createAudioSetupWindow(content, nullptr);
        const juce::Rectangle<int> shown = window->getLocalBounds();
        window->setVisible(true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(300);

        QELAudioDeviceSettingsPanel* panel = content.selector().settingsPanel();
        ASSERT_NE(panel, nullptr);
        ASSERT_NE(panel->outputDeviceList(), nullptr);
        EXPECT_EQ(panel->outputDeviceList()->getText(), "No Output");
        EXPECT_GT(panel->getHeight(), 0);

        EXPECT_EQ(window->getLocalBounds().toString(), shown.toString());
        EXPECT_EQ(content.getBounds().toString(), shown.toString());
        EXPECT_EQ(content.getHeight(), content.selector().getHeight() + 40);
        EXPECT_TRUE(shown.contains(content.closeButton().getBoundsInParent()))
            << content.closeButton().getBoundsInParent().toString() << " in " << shown.toString();
        window->setVisible(false);
    }
}
