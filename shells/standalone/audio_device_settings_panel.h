// The middle of the audio setup dialog for one device type: output (and input) device lists, the device's
// own control-panel button, the active channel lists, the input level meter, and the sample-rate and
// buffer-size lists. Every choice goes straight to the device manager; the panel rebuilds itself from the
// device manager's state on each of its change broadcasts.
#pragma once

#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "shells/standalone/channel_selector_list.h"
#include "shells/standalone/input_level_meter.h"

class QELAudioDeviceSettingsPanel : public juce::Component,
                                    public juce::ComboBox::Listener,
                                    public juce::ChangeListener,
                                    public juce::Button::Listener
{
public:
    QELAudioDeviceSettingsPanel(juce::AudioIODeviceType& type, juce::AudioDeviceManager& deviceManager,
                                int minimumInputs, int maximumInputs, int minimumOutputs, int maximumOutputs,
                                bool stereoPairs, bool hideAdvancedOptionsWithButton);
    ~QELAudioDeviceSettingsPanel() override;

    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button* button) override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;

    // Lays the controls out for the current width and sizes the panel to `width` by the height reached.
    void layout(int width);
    bool isLayingOut() const { return layingOut_; }

    juce::ComboBox* outputDeviceList() const { return outputDeviceList_.get(); }
    juce::ComboBox* inputDeviceList() const { return inputDeviceList_.get(); }
    juce::ComboBox* sampleRateList() const { return sampleRateList_.get(); }
    juce::ComboBox* bufferSizeList() const { return bufferSizeList_.get(); }
    QELChannelSelectorListBox* outputChannelList() const { return outputChannelList_.get(); }
    QELChannelSelectorListBox* inputChannelList() const { return inputChannelList_.get(); }
    juce::TextButton* controlPanelButton() const { return controlPanelButton_.get(); }
    QELSimpleDeviceManagerInputLevelMeter* inputLevelMeter() const { return inputLevelMeter_.get(); }

private:
    void refresh();
    void rebuildControlPanelButton();
    void selectCurrentDevices();
    void refreshChannelList(std::unique_ptr<QELChannelSelectorListBox>& list,
                            std::unique_ptr<juce::Label>& label,
                            QELChannelSelectorListBox::Direction direction, int minimum, int maximum,
                            int channelCount, const juce::String& message, const juce::String& labelText);
    void showControlPanel();
    std::unique_ptr<juce::Label> labelAbove(juce::Component& control, const juce::String& text);

    bool layingOut_ = false;
    juce::AudioIODeviceType& type_;
    juce::AudioDeviceManager& deviceManager_;
    int minimumInputs_;
    int maximumInputs_;
    int minimumOutputs_;
    int maximumOutputs_;
    bool stereoPairs_;
    std::unique_ptr<juce::ComboBox> outputDeviceList_;
    std::unique_ptr<juce::ComboBox> inputDeviceList_;
    std::unique_ptr<juce::ComboBox> sampleRateList_;
    std::unique_ptr<juce::ComboBox> bufferSizeList_;
    std::unique_ptr<juce::Label> outputDeviceLabel_;
    std::unique_ptr<juce::Label> inputDeviceLabel_;
    std::unique_ptr<juce::Label> sampleRateLabel_;
    std::unique_ptr<juce::Label> bufferSizeLabel_;
    std::unique_ptr<juce::Label> inputChannelLabel_;
    std::unique_ptr<juce::Label> outputChannelLabel_;
    std::unique_ptr<QELSimpleDeviceManagerInputLevelMeter> inputLevelMeter_;
    std::unique_ptr<juce::TextButton> controlPanelButton_;
    std::unique_ptr<juce::TextButton> showAdvancedButton_;
    std::unique_ptr<QELChannelSelectorListBox> inputChannelList_;
    std::unique_ptr<QELChannelSelectorListBox> outputChannelList_;
};
