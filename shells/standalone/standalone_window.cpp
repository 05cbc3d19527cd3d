/*
 * Holds the plug-in's editor and the strip below it. The constructor lays out the strip, opens the
 * editor on the window's native handle and starts the timer that feeds the CPU meter; the
 * destructor stops the timer and closes the editor. Editor calls go through the plug-in's
 * dispatcher and are skipped when there is no plug-in.
 */
#include "shells/standalone/standalone_window.h"

#include "vst2/vst2_abi.h"

void* getWindowHandle(juce::Component& window)
{
    juce::ComponentPeer* peer = window.getPeer();
    return peer != nullptr ? peer->getNativeHandle() : nullptr;
}

StandaloneWindow::StandaloneWindow(const juce::String& title, AEffect* effect,
                                   juce::AudioDeviceManager& deviceManager, int editorWidth, int editorHeight,
                                   bool firstStart)
    : juce::DocumentWindow(title, juce::Colour(64, 64, 64),
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
      effect_(effect), editorWidth_(editorWidth), editorHeight_(editorHeight), deviceManager_(deviceManager),
      firstStart_(firstStart)
{
    centreAroundComponent(juce::TopLevelWindow::getActiveTopLevelWindow(), editorWidth_,
                          editorHeight_ + stripHeight);
    // JUCE recreates the desktop window when the title bar kind changes, so openEditor() must come
    // later or it would pass on an outdated handle.
    setUsingNativeTitleBar(true);

    audioSetupButton_.changeWidthToFitText(25);
    audioSetupButton_.setTopLeftPosition(5, editorHeight_ + 5);
    addAndMakeVisible(audioSetupButton_);

    cpuLabel_.setColour(juce::Label::textColourId, juce::Colour(220, 220, 220));
    cpuLabel_.setJustificationType(juce::Justification::right);
    cpuLabel_.setSize(40, audioSetupButton_.getHeight());
    cpuLabel_.setTopRightPosition(editorWidth_ - 5, editorHeight_ + 5);
    addAndMakeVisible(cpuLabel_);

    openEditor();
    startTimer(200);
}

StandaloneWindow::~StandaloneWindow()
{
    stopTimer();
    // The native window still exists here, since the base class goes after this body, so the
    // editor closes before its parent.
    if (effect_ != nullptr)
        effect_->dispatcher(effect_, effEditClose, 0, 0, nullptr, 0.0f);
    editorWindowHandle_ = nullptr;
    removeAllChildren();
}

void StandaloneWindow::openEditor()
{
    editorWindowHandle_ = ::getWindowHandle(*this);
    if (effect_ != nullptr)
        effect_->dispatcher(effect_, effEditOpen, 0, 0, editorWindowHandle_, 0.0f);
}

void StandaloneWindow::mouseDoubleClick(const juce::MouseEvent&)
{
    if (effect_ != nullptr)
        effect_->dispatcher(effect_, effEditClose, 0, 0, nullptr, 0.0f);
    openEditor();
}

void StandaloneWindow::filesDropped(const juce::StringArray&, int, int) {}

bool StandaloneWindow::isInterestedInFileDrag(const juce::StringArray&)
{
    return false;
}

void StandaloneWindow::closeButtonPressed()
{
    stopTimer();
    // This only asks the message loop to end; the window is destroyed later, in the application's
    // shutdown().
    juce::JUCEApplicationBase::quit();
}

void StandaloneWindow::timerCallback()
{
    if (firstStart_)
    {
        // Cleared before the click because the dialog's modal loop keeps this timer running. The
        // click waits for a tick since the application listens to the button only after
        // construction.
        firstStart_ = false;
        audioSetupButton_.triggerClick();
    }
    showCpuLoad(deviceManager_.getCpuUsage());
}

std::pair<juce::String, juce::Colour> StandaloneWindow::cpuMeterLook(double load)
{
    // Truncated, not rounded: a load of 0.896 reads 89% and is still orange.
    const int percent = static_cast<int>(load * 100.0);
    juce::Colour colour(230, 230, 230);
    if (percent >= 90)
        colour = juce::Colour(255, 0, 0);
    else if (percent >= 75)
        colour = juce::Colour(255, 165, 0);
    return {juce::String(percent) + "%", colour};
}

void StandaloneWindow::showCpuLoad(double load)
{
    const auto [text, colour] = cpuMeterLook(load);
    cpuLabel_.setColour(juce::Label::textColourId, colour);
    cpuLabel_.setText(text, juce::sendNotification);
}
