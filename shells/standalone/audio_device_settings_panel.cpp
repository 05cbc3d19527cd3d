/*
 * Fills and arranges the controls that configure the audio device of one device type. A change
 * callback runs refresh(), which creates controls on first need, refills them from the device
 * manager and drops those the current device gives no use for; a null pointer therefore means the
 * control is absent. User choices travel the other way: comboBoxChanged() edits a copy of the
 * device manager's setup, hands it back and shows an error that comes out of it. Both refresh()
 * and a change of device go through layout(), which stacks the existing controls and sets the
 * panel's height. The panel does not register itself for change messages, so its creator has to.
 */
#include "shells/standalone/audio_device_settings_panel.h"

#include <algorithm>
#include <cmath>

#include "ui/driver_control_panel.h"

namespace
{
// Rounds to the nearest integer, and a tie goes to the even neighbour under the default rounding
// mode: 2.5 gives 2, 3.5 gives 4. The result itself may be odd.
int nearest_even(double value)
{
    return static_cast<int>(std::nearbyint(value));
}

// The control panel of the current device for the shared driver panel code, which tells the user when there
// is none (the ALSA and JACK devices have none).
class DevicePanelDriver : public ControlPanelDriver
{
public:
    // Keeps a reference only, so the driver must not be used once the device is closed.
    explicit DevicePanelDriver(juce::AudioIODevice& device) : device_(device) {}
    // The return value tells only whether a panel exists: 0 comes back whether or not the user
    // changed something. The device's own answer is kept for changed().
    long showControlPanel() override
    {
        if (!device_.hasControlPanel())
            return noControlPanel;
        changed_ = device_.showControlPanel();
        return 0;
    }
    bool changed() const { return changed_; }

private:
    juce::AudioIODevice& device_;
    // Stays false when the device has no control panel, so the caller then does not restart it.
    bool changed_ = false;
};

class DialogSurroundings : public ControlPanelSurroundings
{
public:
    double millisecondCounter() override { return juce::Time::getMillisecondCounterHiRes(); }
    void showMessageBox(const char* title, const char* text) override
    {
        juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, title, text);
    }
};
} // namespace

// Creates at most the advanced button. The other controls depend on the device manager's state and
// wait for the first refresh().
QELAudioDeviceSettingsPanel::QELAudioDeviceSettingsPanel(juce::AudioIODeviceType& type,
                                                         juce::AudioDeviceManager& deviceManager,
                                                         int minimumInputs, int maximumInputs,
                                                         int minimumOutputs, int maximumOutputs,
                                                         bool stereoPairs, bool hideAdvancedOptionsWithButton)
    : type_(type), deviceManager_(deviceManager), minimumInputs_(minimumInputs),
      maximumInputs_(maximumInputs), minimumOutputs_(minimumOutputs), maximumOutputs_(maximumOutputs),
      stereoPairs_(stereoPairs)
{
    if (hideAdvancedOptionsWithButton)
    {
        showAdvancedButton_ = std::make_unique<juce::TextButton>(TRANS("Show advanced settings..."), "");
        addAndMakeVisible(*showAdvancedButton_);
        showAdvancedButton_->addListener(this);
    }
}

QELAudioDeviceSettingsPanel::~QELAudioDeviceSettingsPanel()
{
    // Pairs with the registration made by the panel's creator; without it the device manager would
    // call a destroyed panel.
    deviceManager_.removeChangeListener(this);
    outputDeviceLabel_.reset();
    inputDeviceLabel_.reset();
    sampleRateLabel_.reset();
    bufferSizeLabel_.reset();
    inputChannelLabel_.reset();
    outputChannelLabel_.reset();
    controlPanelButton_.reset();
    showAdvancedButton_.reset();
}

// An attached label follows its control's position and visibility, which is why layout() places
// only the controls and leaves 24 pixels free above each labelled one.
std::unique_ptr<juce::Label> QELAudioDeviceSettingsPanel::labelAbove(juce::Component& control,
                                                                     const juce::String& text)
{
    auto label = std::make_unique<juce::Label>(juce::String(), text);
    label->attachToComponent(&control, false);
    return label;
}

// The broadcaster is ignored, so the creator can pass null to fill the panel for the first time.
void QELAudioDeviceSettingsPanel::changeListenerCallback(juce::ChangeBroadcaster*)
{
    refresh();
}

// Runs in two stages: the device lists depend on the type alone and are filled even with no device
// open, while channels, sample rates and buffer sizes need an open device and are removed without
// one.
void QELAudioDeviceSettingsPanel::refresh()
{
    juce::AudioIODevice* device = deviceManager_.getCurrentAudioDevice();
    const bool separate = type_.hasSeparateInputsAndOutputs();

    // A type without separate inputs and outputs gets this list even when no outputs are wanted,
    // because the one list then names the whole device.
    if (maximumOutputs_ > 0 || !separate)
    {
        if (outputDeviceList_ == nullptr)
        {
            outputDeviceList_ = std::make_unique<juce::ComboBox>(juce::String());
            outputDeviceList_->addListener(this);
            addAndMakeVisible(*outputDeviceList_);
            outputDeviceLabel_ =
                labelAbove(*outputDeviceList_, separate ? TRANS("Audio output") : TRANS("Audio device"));
        }
        outputDeviceList_->clear(juce::dontSendNotification);
        // Ids are the name's index plus 1, since a combo box reserves 0 for no selection. The
        // entry for no device takes -1, which comboBoxChanged() recognises by its sign.
        outputDeviceList_->addItemList(type_.getDeviceNames(false), 1);
        outputDeviceList_->addItem(TRANS("No Output"), -1);
        // A silent placeholder until selectCurrentDevices() runs below. A notification here would
        // come back through comboBoxChanged() as if the user had closed the device.
        outputDeviceList_->setSelectedId(-1, juce::dontSendNotification);
    }
    if (maximumInputs_ > 0 && separate)
    {
        if (inputDeviceList_ == nullptr)
        {
            inputDeviceList_ = std::make_unique<juce::ComboBox>(juce::String());
            inputDeviceList_->addListener(this);
            addAndMakeVisible(*inputDeviceList_);
            inputDeviceLabel_ = labelAbove(*inputDeviceList_, TRANS("Audio Input"));
            inputLevelMeter_ = std::make_unique<QELSimpleDeviceManagerInputLevelMeter>(deviceManager_);
            addAndMakeVisible(*inputLevelMeter_);
        }
        inputDeviceList_->clear(juce::dontSendNotification);
        inputDeviceList_->addItemList(type_.getDeviceNames(true), 1);
        inputDeviceList_->addItem(TRANS("No Input"), -1);
        inputDeviceList_->setSelectedId(-1, juce::dontSendNotification);
    }
    rebuildControlPanelButton();
    layout(getWidth());
    selectCurrentDevices();

    if (device != nullptr)
    {
        refreshChannelList(outputChannelList_, outputChannelLabel_, QELChannelSelectorListBox::outputChannels,
                           minimumOutputs_, maximumOutputs_, device->getOutputChannelNames().size(),
                           TRANS("This device doesn't have output channels."),
                           TRANS("Active output channels"));
        refreshChannelList(inputChannelList_, inputChannelLabel_, QELChannelSelectorListBox::inputChannels,
                           minimumInputs_, maximumInputs_, device->getInputChannelNames().size(),
                           TRANS("This device doesn't have input channels"), TRANS("Active input channels"));

        // The list object is kept between refreshes and only its items are replaced, as the rates
        // belong to the device that is open now.
        if (sampleRateList_ != nullptr)
        {
            sampleRateList_->clear();
            sampleRateList_->removeListener(this);
        }
        else
        {
            sampleRateList_ = std::make_unique<juce::ComboBox>(juce::String());
            addAndMakeVisible(*sampleRateList_);
            sampleRateLabel_.reset();
            sampleRateLabel_ = labelAbove(*sampleRateList_, TRANS("Sample rate"));
        }
        for (double rate : device->getAvailableSampleRates())
        {
            // The rate itself serves as the item id, so comboBoxChanged() can use the selected id
            // directly: 44100.0 becomes the item "44100 Hz" with id 44100.
            const int hertz = nearest_even(rate);
            sampleRateList_->addItem(juce::String(hertz) + " Hz", hertz);
        }
        sampleRateList_->setSelectedId(nearest_even(device->getCurrentSampleRate()),
                                       juce::dontSendNotification);
        sampleRateList_->addListener(this);

        if (bufferSizeList_ != nullptr)
            bufferSizeList_->clear();
        else
        {
            bufferSizeList_ = std::make_unique<juce::ComboBox>(juce::String());
            addAndMakeVisible(*bufferSizeList_);
            bufferSizeList_->addListener(this);
            bufferSizeLabel_.reset();
            bufferSizeLabel_ = labelAbove(*bufferSizeList_, TRANS("Audio buffer size"));
        }
        // The size doubles as the item id here too. Sizes up to 15 samples are left out: 8 is not
        // offered, 16 is.
        for (int size : device->getAvailableBufferSizes())
            if (size > 15)
                bufferSizeList_->addItem(juce::String(size) + " samples", size);
        bufferSizeList_->setSelectedId(device->getCurrentBufferSizeSamples(), juce::dontSendNotification);
    }
    else
    {
        sampleRateLabel_.reset();
        bufferSizeLabel_.reset();
        sampleRateList_.reset();
        bufferSizeList_.reset();
        // With no device open, selectCurrentDevices() has replaced the placeholder, so the entry
        // for no device is selected again here.
        if (outputDeviceList_ != nullptr)
            outputDeviceList_->setSelectedId(-1, juce::dontSendNotification);
        if (inputDeviceList_ != nullptr)
            inputDeviceList_->setSelectedId(-1, juce::dontSendNotification);
    }
    // The first layout ran before the device-dependent controls were created or removed; this one
    // gives them their places and corrects the height.
    layout(getWidth());
}

// Shows a channel list only where there is something to choose: some channels are wanted and the
// device has more than the minimum. With minimum and maximum both 2, a device with 2 channels gets
// no list, as both must be active, while one with 8 channels does. An existing list is refreshed
// in place; otherwise label and list are both released.
void QELAudioDeviceSettingsPanel::refreshChannelList(std::unique_ptr<QELChannelSelectorListBox>& list,
                                                     std::unique_ptr<juce::Label>& label,
                                                     QELChannelSelectorListBox::Direction direction,
                                                     int minimum, int maximum, int channelCount,
                                                     const juce::String& message,
                                                     const juce::String& labelText)
{
    if (maximum > 0 && minimum < channelCount)
    {
        if (list == nullptr)
        {
            list = std::make_unique<QELChannelSelectorListBox>(
                direction, message, deviceManager_, minimumInputs_, maximumInputs_, minimumOutputs_,
                maximumOutputs_, stereoPairs_);
            addAndMakeVisible(*list);
            label = labelAbove(*list, labelText);
        }
        list->refresh();
        list->updateContent();
        list->repaint();
        return;
    }
    label.reset();
    list.reset();
}

// Starts from nothing each time, because the device may have changed to one without a control
// panel. The new button has no position until the next layout().
void QELAudioDeviceSettingsPanel::rebuildControlPanelButton()
{
    controlPanelButton_.reset();
    juce::AudioIODevice* device = deviceManager_.getCurrentAudioDevice();
    if (device != nullptr && device->hasControlPanel())
    {
        controlPanelButton_ = std::make_unique<juce::TextButton>(
            TRANS("Configure Audio Device"), TRANS("Opens the device's own control panel"));
        addAndMakeVisible(*controlPanelButton_);
        controlPanelButton_->addListener(this);
    }
}

// Turns the device's index into an item id by adding 1, so index 0 selects id 1, and an index of
// -1 gives id 0, which selects nothing. The selection is silent, so it does not reopen the device.
void QELAudioDeviceSettingsPanel::selectCurrentDevices()
{
    juce::AudioIODevice* device = deviceManager_.getCurrentAudioDevice();
    if (inputDeviceList_ != nullptr)
        inputDeviceList_->setSelectedId(type_.getIndexOfDevice(device, true) + 1, juce::dontSendNotification);
    if (outputDeviceList_ != nullptr)
        outputDeviceList_->setSelectedId(type_.getIndexOfDevice(device, false) + 1,
                                         juce::dontSendNotification);
}

// Works on a copy of the current setup, so fields the chosen list does not concern keep their
// values. The error string stays empty unless the device manager reports a failure.
void QELAudioDeviceSettingsPanel::comboBoxChanged(juce::ComboBox* box)
{
    juce::AudioDeviceManager::AudioDeviceSetup setup = deviceManager_.getAudioDeviceSetup();
    juce::String error;
    if (box != nullptr && (box == outputDeviceList_.get() || box == inputDeviceList_.get()))
    {
        if (outputDeviceList_ != nullptr)
        {
            const juce::String name =
                outputDeviceList_->getSelectedId() < 0 ? juce::String() : outputDeviceList_->getText();
            if (name != setup.outputDeviceName)
            {
                setup.outputDeviceName = name;
                // The old buffer size may not suit the new output device; 0 asks the device
                // manager for the default. Choosing the same device again keeps the size.
                setup.bufferSize = 0;
            }
        }
        if (inputDeviceList_ != nullptr)
            setup.inputDeviceName =
                inputDeviceList_->getSelectedId() < 0 ? juce::String() : inputDeviceList_->getText();
        // One list stands for both directions here, so the input must follow the output's name.
        if (!type_.hasSeparateInputsAndOutputs())
            setup.inputDeviceName = setup.outputDeviceName;
        // Only the side whose list was used goes back to its default channels; the other keeps its
        // channel selection.
        if (box == inputDeviceList_.get())
            setup.useDefaultInputChannels = true;
        else
            setup.useDefaultOutputChannels = true;
        error = deviceManager_.setAudioDeviceSetup(setup, true);
        // Shows the device that is really open now, which after a failure can differ from the one
        // picked.
        selectCurrentDevices();
        rebuildControlPanelButton();
        layout(getWidth());
    }
    else if (box != nullptr && box == sampleRateList_.get())
    {
        // Id 0 means that nothing is selected, so it must not be passed on as a rate.
        if (box->getSelectedId() > 0)
        {
            setup.sampleRate = box->getSelectedId();
            error = deviceManager_.setAudioDeviceSetup(setup, true);
        }
    }
    else if (box != nullptr && box == bufferSizeList_.get())
    {
        if (box->getSelectedId() > 0)
        {
            setup.bufferSize = box->getSelectedId();
            error = deviceManager_.setAudioDeviceSetup(setup, true);
        }
    }
    if (error.isNotEmpty())
        juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon,
                                          "Error when trying to open audio device!", error);
}

void QELAudioDeviceSettingsPanel::buttonClicked(juce::Button* button)
{
    if (button != nullptr && button == showAdvancedButton_.get())
    {
        // The button's visibility is the only record that the advanced lists are open: layout()
        // reads it, so it must be hidden first.
        showAdvancedButton_->setVisible(false);
        layout(getWidth());
    }
    else if (button != nullptr && button == controlPanelButton_.get())
        showControlPanel();
}

void QELAudioDeviceSettingsPanel::showControlPanel()
{
    juce::AudioIODevice* device = deviceManager_.getCurrentAudioDevice();
    if (device == nullptr)
        return;
    DevicePanelDriver driver(*device);
    DialogSurroundings surroundings;
    showDriverControlPanel(&driver, surroundings);
    // Settings changed in the device's own panel take effect by closing and reopening it. Closing
    // destroys the device object, so neither the device pointer nor the driver's reference may be
    // used after that.
    if (driver.changed())
    {
        deviceManager_.closeAudioDevice();
        deviceManager_.restartLastAudioDevice();
        getTopLevelComponent()->toFront(true);
    }
}

void QELAudioDeviceSettingsPanel::layout(int width)
{
    const int w = getWidth();
    // Resizing at the end makes the parent lay itself out, which can lead back here; the flag
    // stops that recursion. At width 0 there is no room to place anything, so the panel needs its
    // width beforehand.
    if (layingOut_ || w == 0)
        return;
    layingOut_ = true;
    int y = 0;
    if (outputDeviceList_ != nullptr)
    {
        // The list spans 24 to 48 below its label, and a gap of 6 puts the next control at 54.
        outputDeviceList_->setBounds(15, 24, w - 30, 24);
        y = 54;
    }
    if (controlPanelButton_ != nullptr)
    {
        controlPanelButton_->setVisible(true);
        controlPanelButton_->changeWidthToFitText(24);
        controlPanelButton_->setTopLeftPosition(15, y);
        y += 30;
    }
    if (inputDeviceList_ != nullptr)
    {
        inputDeviceList_->setBounds(15, y + 24, w - 30, 24);
        // The meter lies over the right part of the input list: at a width of 500 it covers 385 to
        // 475, inside the list's 15 to 485.
        if (inputLevelMeter_ != nullptr)
            inputLevelMeter_->setBounds(nearest_even(0.77 * w), inputDeviceList_->getY(),
                                        nearest_even(0.18 * w), 24);
        y += 54;
    }
    for (QELChannelSelectorListBox* list : {outputChannelList_.get(), inputChannelList_.get()})
    {
        if (list == nullptr)
            continue;
        y += 24;
        const int count = list->getNumRows();
        // Shows at least two rows and otherwise about 100 pixels' worth, but no more than there
        // are channels. With rows of 22 pixels the limit is 4, so 8 channels show 4 rows and 3
        // channels show 3.
        const int rows = count < 2 ? 2 : std::min(count, std::max(2, 100 / list->getRowHeight()));
        const int height = list->getRowHeight() * rows + 2 * list->getOutlineThickness();
        list->setBounds(15, y, w - 30, height);
        y += height + 6;
    }
    if (showAdvancedButton_ != nullptr)
    {
        showAdvancedButton_->changeWidthToFitText(24);
        // y does not advance, so the advanced lists later appear in the button's place.
        showAdvancedButton_->setTopLeftPosition(15, y);
    }
    const bool advancedShown = showAdvancedButton_ == nullptr || !showAdvancedButton_->isVisible();
    for (juce::ComboBox* list : {sampleRateList_.get(), bufferSizeList_.get()})
    {
        if (list == nullptr)
            continue;
        list->setVisible(advancedShown);
        list->setBounds(15, y + 24, w - 30, 24);
        // Hidden lists take up their space too, so the panel keeps its height when they are
        // revealed.
        y += 54;
    }
    setSize(width, y);
    repaint();
    layingOut_ = false;
}
