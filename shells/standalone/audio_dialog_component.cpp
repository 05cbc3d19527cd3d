/*
 * Builds the audio setup dialog from three nested layers: a window, a content component with the
 * Close button, and a selector holding the type list, the per-type settings panel and the MIDI
 * lists. Device manager changes flow down, as the selector refills its lists and replaces the
 * settings panel when the type changes. Sizes flow up: a panel that changes its bounds makes the
 * selector lay itself out, and the selector's new height makes the content refit itself. Flags in
 * the selector and the panel keep these notifications from recursing.
 */
#include "shells/standalone/audio_dialog_component.h"

namespace
{
// Three lines of the dialog's text, which the hint needs at its width.
constexpr int noDeviceHintHeight = 48;
} // namespace

// An open device settles the question without a scan. Otherwise each type is scanned before its
// names are read, stopping at the first one with an output. Only output names count, so a machine
// with nothing but inputs is reported as having no device.
bool noAudioDeviceFound(juce::AudioDeviceManager& deviceManager)
{
    if (deviceManager.getCurrentAudioDevice() != nullptr)
        return false;
    for (juce::AudioIODeviceType* type : deviceManager.getAvailableDeviceTypes())
    {
        type->scanForDevices();
        if (!type->getDeviceNames(false).isEmpty())
            return false;
    }
    return true;
}

QELAudioDeviceSelectorComponent::QELAudioDeviceSelectorComponent(
    juce::AudioDeviceManager& deviceManager, int minimumInputs, int maximumInputs, int minimumOutputs,
    int maximumOutputs, bool showMidiInputs, bool showMidiOutput, bool stereoPairs,
    bool hideAdvancedOptionsWithButton, juce::MidiInputCallback* midiCallback)
    : deviceManager_(deviceManager), minimumOutputs_(minimumOutputs), maximumOutputs_(maximumOutputs),
      minimumInputs_(minimumInputs), maximumInputs_(maximumInputs), stereoPairs_(stereoPairs),
      hideAdvancedOptionsWithButton_(hideAdvancedOptionsWithButton), midiCallback_(midiCallback)
{
    const juce::OwnedArray<juce::AudioIODeviceType>& types = deviceManager_.getAvailableDeviceTypes();
    // With a single type there is nothing to choose, so typeList_ stays null and the code below
    // falls back to type index 0. Item ids are the type's index plus 1.
    if (types.size() > 1)
    {
        typeList_ = std::make_unique<juce::ComboBox>(juce::String());
        for (int i = 0; i < types.size(); ++i)
            typeList_->addItem(types[i]->getTypeName(), i + 1);
        addAndMakeVisible(*typeList_);
        typeList_->addListener(this);
        typeLabel_ = std::make_unique<juce::Label>(juce::String(), TRANS("Audio device type"));
        typeLabel_->setJustificationType(juce::Justification::centredLeft);
        typeLabel_->attachToComponent(typeList_.get(), false);
    }
    noDeviceLabel_.setJustificationType(juce::Justification::topLeft);
    // Added hidden; changeListenerCallback() decides whether it shows.
    addChildComponent(noDeviceLabel_);
    if (showMidiInputs)
    {
        midiInputList_ = std::make_unique<QELMidiInputSelectorComponentListBox>(
            TRANS("No MIDI inputs available"), deviceManager_, midiCallback_);
        addAndMakeVisible(*midiInputList_);
        midiInputLabel_ = std::make_unique<juce::Label>(juce::String(), TRANS("MIDI inputs"));
        midiInputLabel_->setJustificationType(juce::Justification::centredLeft);
        midiInputLabel_->attachToComponent(midiInputList_.get(), false);
    }
    if (showMidiOutput)
    {
        midiOutputList_ = std::make_unique<juce::ComboBox>();
        addAndMakeVisible(*midiOutputList_);
        midiOutputList_->addListener(this);
        midiOutputLabel_ = std::make_unique<juce::Label>("lm", TRANS("MIDI output"));
        midiOutputLabel_->attachToComponent(midiOutputList_.get(), false);
    }
    deviceManager_.addChangeListener(this);
    // Fills the lists and builds the first settings panel, so it must come after the optional
    // controls exist.
    changeListenerCallback(nullptr);
}

QELAudioDeviceSelectorComponent::~QELAudioDeviceSelectorComponent()
{
    // Comes first, so that no change message reaches a selector that is partly torn down.
    deviceManager_.removeChangeListener(this);
    typeLabel_.reset();
    midiInputLabel_.reset();
    midiOutputLabel_.reset();
    settingsPanel_.reset();
}

// Brings the whole selector in line with the device manager. It runs on change messages and is
// also called directly with null, as the broadcaster is not used.
void QELAudioDeviceSelectorComponent::changeListenerCallback(juce::ChangeBroadcaster*)
{
    const juce::String currentType = deviceManager_.getCurrentAudioDeviceType();
    noDeviceLabel_.setVisible(noAudioDeviceFound(deviceManager_));
    if (typeList_ != nullptr)
        typeList_->setText(currentType, juce::sendNotificationAsync);

    // A panel is bound to one device type, so it is replaced only when the type differs or
    // comboBoxChanged() has dropped it. Otherwise it stays and refreshes itself through its own
    // registration.
    if (settingsPanel_ == nullptr || currentType != panelTypeName_)
    {
        panelTypeName_ = currentType;
        settingsPanel_.reset();
        // The type list was set to the current type above, so its id minus 1 is the type's index.
        // No selection gives -1, which the range check rejects, leaving no panel.
        const int index = typeList_ != nullptr ? typeList_->getSelectedId() - 1 : 0;
        const juce::OwnedArray<juce::AudioIODeviceType>& types = deviceManager_.getAvailableDeviceTypes();
        if (index >= 0 && index < types.size())
        {
            juce::AudioIODeviceType* type = types[index];
            auto panel = std::make_unique<QELAudioDeviceSettingsPanel>(
                *type, deviceManager_, minimumInputs_, maximumInputs_, minimumOutputs_, maximumOutputs_,
                stereoPairs_, hideAdvancedOptionsWithButton_);
            // The scan has to precede the panel's first refresh, which reads the type's device
            // names. The panel's destructor undoes the registration made here.
            type->scanForDevices();
            deviceManager_.addChangeListener(panel.get());
            panel->changeListenerCallback(nullptr);
            settingsPanel_ = std::move(panel);
            addAndMakeVisible(*settingsPanel_);
        }
    }
    if (midiInputList_ != nullptr)
    {
        midiInputList_->updateContent();
        midiInputList_->repaint();
    }
    if (midiOutputList_ != nullptr)
    {
        midiOutputList_->clear(juce::dontSendNotification);
        juce::StringArray names;
        for (const juce::MidiDeviceInfo& output : juce::MidiOutput::getAvailableDevices())
            names.add(output.name);
        midiOutputList_->addItem(TRANS("<< none >>"), -1);
        midiOutputList_->addSeparator();
        for (int i = 0; i < names.size(); ++i)
            midiOutputList_->addItem(names[i], i + 1);
        // Three outcomes: -1 selects the "none" entry when no default is set, an index plus 1
        // selects the default output, and 0 selects nothing when the default is no longer among
        // the available devices.
        int selected = -1;
        const juce::String defaultOutput = deviceManager_.getDefaultMidiOutputIdentifier();
        if (defaultOutput.isNotEmpty())
        {
            juce::String defaultName;
            for (const juce::MidiDeviceInfo& output : juce::MidiOutput::getAvailableDevices())
                if (output.identifier == defaultOutput)
                    defaultName = output.name;
            selected = names.indexOf(defaultName) + 1;
        }
        midiOutputList_->setSelectedId(selected, juce::dontSendNotification);
    }
    layout(getWidth());
}

// Handles the type list and the MIDI output list; the lists inside the settings panel report to
// the panel itself.
void QELAudioDeviceSelectorComponent::comboBoxChanged(juce::ComboBox* box)
{
    if (box != nullptr && box == typeList_.get())
    {
        const int index = box->getSelectedId() - 1;
        const juce::OwnedArray<juce::AudioIODeviceType>& types = deviceManager_.getAvailableDeviceTypes();
        if (index >= 0 && index < types.size())
        {
            // The old panel goes before the switch, so it does not react to a type it was not
            // built for, and the empty pointer makes the callback below build a new one.
            settingsPanel_.reset();
            deviceManager_.setCurrentAudioDeviceType(types[index]->getTypeName(), true);
            changeListenerCallback(nullptr);
        }
        repaint();
    }
    else if (box != nullptr && box == midiOutputList_.get())
    {
        // Stays empty when the "none" entry is chosen, as that text matches no device, and an
        // empty identifier clears the default output.
        juce::String identifier;
        for (const juce::MidiDeviceInfo& output : juce::MidiOutput::getAvailableDevices())
            if (output.name == box->getText())
                identifier = output.identifier;
        deviceManager_.setDefaultMidiOutputDevice(identifier);
    }
}

// The settings panel sets its own height, for instance when a new device has more channels, and
// whatever lies below it has to move.
void QELAudioDeviceSelectorComponent::childBoundsChanged(juce::Component* child)
{
    if (child != nullptr && child == settingsPanel_.get())
        layout(getWidth());
}

// Stacks the visible parts from the top and takes its own height from the result. The flag is
// needed because resizing the panel calls childBoundsChanged(), which leads back here.
void QELAudioDeviceSelectorComponent::layout(int width)
{
    if (width == 0 || layingOut_)
        return;
    layingOut_ = true;
    int y = 0;
    if (typeList_ != nullptr)
    {
        typeList_->setBounds(15, 24, width - 30, 24);
        y = 54;
    }
    if (noDeviceLabel_.isVisible())
    {
        noDeviceLabel_.setBounds(15, y, width - 30, noDeviceHintHeight);
        y += noDeviceHintHeight + 6;
    }
    if (settingsPanel_ != nullptr)
    {
        // When the call comes from the panel's own resize, its height is already final, so it is
        // only positioned.
        if (!settingsPanel_->isLayingOut())
        {
            // A new panel is 0 wide and would lay nothing out: it gets its width first, so the selector
            // reaches its final height before the dialog is shown and the dialog never grows on screen.
            if (settingsPanel_->getWidth() != width)
                settingsPanel_->setSize(width, settingsPanel_->getHeight());
            settingsPanel_->layout(width);
        }
        settingsPanel_->setTopLeftPosition(0, y);
        y += settingsPanel_->getHeight();
    }
    if (midiInputList_ != nullptr)
    {
        y += 24;
        // Room for four rows whatever the number of MIDI inputs, so devices coming and going do
        // not change the height: rows of 22 and an outline of 1 give 90.
        const int height = 4 * midiInputList_->getRowHeight() + 2 * midiInputList_->getOutlineThickness();
        midiInputList_->setBounds(15, y, width - 30, height);
        y += height;
    }
    if (midiOutputList_ != nullptr)
    {
        midiOutputList_->setBounds(15, y + 24, width - 30, 24);
        y += 54;
    }
    // The new size reaches the dialog through its childBoundsChanged(), which refits the dialog
    // and moves the Close button.
    setSize(width, y + 6);
    repaint();
    layingOut_ = false;
}

AudioDialogComponent::AudioDialogComponent(juce::AudioDeviceManager& deviceManager,
                                           juce::MidiInputCallback* midiCallback)
    : deviceManager_(deviceManager)
{
    // Asks for no audio inputs and exactly two outputs, handled as stereo pairs, with a MIDI input
    // list but no MIDI output list. The last flag leaves the sample rate and buffer size lists in
    // view from the start.
    selector_ = std::make_unique<QELAudioDeviceSelectorComponent>(deviceManager_, 0, 0, 2, 2, true, false,
                                                                  true, false, midiCallback);
    selector_->setTopLeftPosition(0, 0);
    // Laid out before it becomes a child, so its height is known when the dialog's bounds are set
    // on the next line.
    selector_->layout(width);
    setBounds(0, 0, width, selector_->getHeight() + 40);
    addAndMakeVisible(*selector_);
    closeButton_ = std::make_unique<juce::TextButton>("Close", "");
    closeButton_->changeWidthToFitText(25);
    fitToSelector();
    closeButton_->addListener(this);
    addAndMakeVisible(*closeButton_);
}

AudioDialogComponent::~AudioDialogComponent()
{
    // The owned children must go first: each leaves the child list as it is destroyed.
    // deleteAllChildren() deletes whatever is still listed, and would otherwise delete them a
    // second time.
    selector_.reset();
    closeButton_.reset();
    deleteAllChildren();
    stopTimer();
}

// Leaves a strip of 40 below the selector for the Close button: a selector 300 high gives a dialog
// of 340 with the button's top at 305. The button is still null if this runs early in
// construction.
void AudioDialogComponent::fitToSelector()
{
    setSize(width, selector_->getHeight() + 40);
    if (closeButton_ != nullptr)
        closeButton_->setTopRightPosition(285, getHeight() - 35);
}

// Puts the refresh off to a timer, so it runs from the message loop and not in the middle of the
// visibility change.
void AudioDialogComponent::visibilityChanged()
{
    startTimer(1);
}

void AudioDialogComponent::timerCallback()
{
    // Makes the timer fire once per visibility change; left running, it would rescan the devices
    // every millisecond while none is open.
    stopTimer();
    selector_->changeListenerCallback(nullptr);
}

void AudioDialogComponent::childBoundsChanged(juce::Component* child)
{
    if (child != nullptr && child == selector_.get())
        fitToSelector();
}

// The window is hidden, not destroyed, so it can be shown again with the same content.
void AudioDialogComponent::buttonClicked(juce::Button* button)
{
    if (button != nullptr && button == closeButton_.get())
        if (juce::Component* window = getTopLevelComponent())
            window->setVisible(false);
}

// Returns the window without showing it. The window does not own the content, so the caller must
// keep the content alive for as long as the window.
std::unique_ptr<juce::DialogWindow> createAudioSetupWindow(AudioDialogComponent& content,
                                                           juce::Component* centreAround)
{
    juce::DialogWindow::LaunchOptions options;
    options.content.setNonOwned(&content);
    options.dialogTitle = "Audio Setup";
    options.dialogBackgroundColour = juce::Colour(255, 255, 255);
    options.componentToCentreAround = centreAround;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;
    std::unique_ptr<juce::DialogWindow> window(options.create());
    // The framework sized the window for a title bar of its own before it took the system's, and stretched
    // the content to fill it: the content's own size brings the window back to it.
    content.fitToSelector();
    // Centring uses the window's size, so it has to follow the refit above. With a null component
    // the window is centred on the screen.
    window->centreAroundComponent(centreAround, window->getWidth(), window->getHeight());
    return window;
}
