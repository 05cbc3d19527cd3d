// The standalone program: hosts the plug-in in its own process, plays it through an audio output device of
// the framework's device manager and feeds it MIDI from every enabled MIDI input. The device choice is kept
// in "AudioSettings.xml" under the user's configuration folder, in "Velmora/<program name>".
#pragma once

#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "shells/standalone/standalone_plugin.h"

class StandaloneWindow;

class StandaloneApp : public juce::JUCEApplication,
                      public juce::Button::Listener,
                      public juce::AudioIODeviceCallback,
                      public juce::MidiInputCallback
{
public:
    StandaloneApp();
    ~StandaloneApp() override;

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return true; }

    void buttonClicked(juce::Button* button) override;
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int inputCount, float* const* outputs,
                                          int outputCount, int frames,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;

    StandaloneWindow* window() const { return window_.get(); }
    juce::AudioDeviceManager* deviceManager() const { return deviceManager_.get(); }
    const juce::File& settingsFile() const { return settingsFile_; }

private:
    void feedTestMidiWhenPlaying(int attemptsLeft);

    std::unique_ptr<StandaloneWindow> window_;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager_;
    std::unique_ptr<juce::LookAndFeel> lookAndFeel_;
    StandalonePlugin plugin_;
    juce::String appName_;
    juce::File settingsFile_;
};

// The program's base name: its file name without folder and extension.
juce::String getExecutableBaseName();

// Whether a saved device state names an output device; one that names none stands for no saved device.
bool namesOutputDevice(const juce::XmlElement& state);

// Opens, for no inputs and two outputs, the device that `savedState` names, or the default device when
// there is no saved state, it names no output device, or its device cannot be opened.
void openAudioDevice(juce::AudioDeviceManager& deviceManager, const juce::XmlElement* savedState);

// What is saved of the device manager's choice: its own state, or the device it opened by itself.
std::unique_ptr<juce::XmlElement> deviceStateOf(const juce::AudioDeviceManager& deviceManager);

// Deletes the temporary files that saves of `settingsFile` killed midway left beside it.
void removeStaleSettingsTemporaries(const juce::File& settingsFile);

// Writes `state` to `settingsFile` (UTF-8, lines wrapped at 60) in place of stale temporary files; a file
// that cannot be written is named in one line on standard error. Answers whether it was written.
bool saveDeviceSettings(const juce::XmlElement& state, const juce::File& settingsFile);

// Where the settings of the program called `appName` live: the user's configuration folder ($XDG_CONFIG_HOME
// or ~/.config) / "Velmora" / `appName` / "AudioSettings.xml".
juce::File standaloneSettingsFile(const juce::String& appName);
