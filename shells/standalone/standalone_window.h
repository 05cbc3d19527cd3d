// The standalone program's main window: the plug-in's editor in its upper part at the editor's own size,
// below it a 35-pixel strip with the "Audio Setup" button on the left and the CPU meter on the right. A
// 200 ms timer refreshes the meter and, on a first start, opens the audio setup dialog once. A double click
// reopens the editor; the close button ends the program.
#pragma once

#include <utility>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

struct AEffect;

class StandaloneWindow : public juce::DocumentWindow, private juce::Timer, public juce::FileDragAndDropTarget
{
public:
    static constexpr int stripHeight = 35;

    StandaloneWindow(const juce::String& title, AEffect* effect, juce::AudioDeviceManager& deviceManager,
                     int editorWidth, int editorHeight, bool firstStart);
    ~StandaloneWindow() override;

    juce::TextButton& audioSetupButton() { return audioSetupButton_; }
    juce::Label& cpuLabel() { return cpuLabel_; }

    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void closeButtonPressed() override;
    void timerCallback() override;

    // Shows `load` (0 to 1) as the meter's text and colour.
    void showCpuLoad(double load);
    // The meter's text and colour for `load`: light grey, orange from 75%, red from 90%.
    static std::pair<juce::String, juce::Colour> cpuMeterLook(double load);

private:
    void openEditor();

    void* editorWindowHandle_ = nullptr;
    AEffect* effect_;
    int editorWidth_;
    int editorHeight_;
    juce::Label cpuLabel_{"CPU Meter", "0%"};
    juce::AudioDeviceManager& deviceManager_;
    bool firstStart_;
    juce::TextButton audioSetupButton_{"Audio Setup", ""};
};

// The native handle of the window's desktop peer (null without one): the editor's parent window.
void* getWindowHandle(juce::Component& window);
