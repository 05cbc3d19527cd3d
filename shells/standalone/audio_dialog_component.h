// The audio setup dialog: the device selector (device type list, the type's settings panel, the MIDI input
// list and an optional MIDI output list, laid out in one column) above a "Close" button, 300 pixels wide
// and as high as the selector needs. Every change reaches the device manager at once; there is no cancel.
#pragma once

#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "shells/standalone/audio_device_settings_panel.h"
#include "shells/standalone/midi_input_list.h"

// What a user is told when there is no audio device to play on: once on standard error at start, and in the
// dialog for as long as none is found.
inline constexpr char noAudioDeviceHint[] =
    "No audio device was found: start the JACK server (jackd) or connect a sound card, then choose it under "
    "Audio Setup.";

// True when no device is open and none of the manager's device types finds an output device.
bool noAudioDeviceFound(juce::AudioDeviceManager& deviceManager);

class QELAudioDeviceSelectorComponent : public juce::Component,
                                        public juce::ComboBox::Listener,
                                        public juce::Button::Listener,
                                        public juce::ChangeListener
{
public:
    QELAudioDeviceSelectorComponent(juce::AudioDeviceManager& deviceManager, int minimumInputs,
                                    int maximumInputs, int minimumOutputs, int maximumOutputs,
                                    bool showMidiInputs, bool showMidiOutput, bool stereoPairs,
                                    bool hideAdvancedOptionsWithButton,
                                    juce::MidiInputCallback* midiCallback);
    ~QELAudioDeviceSelectorComponent() override;

    void childBoundsChanged(juce::Component* child) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button*) override {}
    // The refresh: the broadcaster is not looked at.
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void layout(int width);

    juce::ComboBox* typeList() const { return typeList_.get(); }
    // Shown, below the type list, while no audio device is found.
    juce::Label& noDeviceLabel() { return noDeviceLabel_; }
    QELAudioDeviceSettingsPanel* settingsPanel() const { return settingsPanel_.get(); }
    QELMidiInputSelectorComponentListBox* midiInputList() const { return midiInputList_.get(); }
    juce::ComboBox* midiOutputList() const { return midiOutputList_.get(); }

private:
    juce::AudioDeviceManager& deviceManager_;
    std::unique_ptr<juce::ComboBox> typeList_;
    std::unique_ptr<juce::Label> typeLabel_;
    juce::Label noDeviceLabel_{juce::String(), noAudioDeviceHint};
    std::unique_ptr<QELAudioDeviceSettingsPanel> settingsPanel_;
    juce::String panelTypeName_;
    int minimumOutputs_;
    int maximumOutputs_;
    int minimumInputs_;
    int maximumInputs_;
    bool stereoPairs_;
    bool hideAdvancedOptionsWithButton_;
    juce::MidiInputCallback* midiCallback_;
    std::unique_ptr<QELMidiInputSelectorComponentListBox> midiInputList_;
    std::unique_ptr<juce::Label> midiInputLabel_;
    std::unique_ptr<juce::ComboBox> midiOutputList_;
    std::unique_ptr<juce::Label> midiOutputLabel_;
    bool layingOut_ = false;
};

class AudioDialogComponent : public juce::Component, public juce::Button::Listener, private juce::Timer
{
public:
    static constexpr int width = 300;

    AudioDialogComponent(juce::AudioDeviceManager& deviceManager, juce::MidiInputCallback* midiCallback);
    ~AudioDialogComponent() override;

    void visibilityChanged() override;
    void childBoundsChanged(juce::Component* child) override;
    void buttonClicked(juce::Button* button) override;
    void timerCallback() override;

    QELAudioDeviceSelectorComponent& selector() { return *selector_; }
    juce::TextButton& closeButton() { return *closeButton_; }

    // Sizes the dialog to the selector and puts the Close button at its foot.
    void fitToSelector();

private:
    juce::AudioDeviceManager& deviceManager_;
    std::unique_ptr<QELAudioDeviceSelectorComponent> selector_;
    std::unique_ptr<juce::TextButton> closeButton_;
};

// The modal "Audio Setup" window around `content`, centred over `centreAround`, already at the content's
// final size when it first shows: a window manager keeps a dialog that is not resizable at that size.
std::unique_ptr<juce::DialogWindow> createAudioSetupWindow(AudioDialogComponent& content,
                                                           juce::Component* centreAround);
