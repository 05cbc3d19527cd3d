// The small input level meter of the audio setup dialog: polls the level the device manager measures on the
// audio thread every 50 ms and repaints only when it moved by more than 0.005.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

class QELSimpleDeviceManagerInputLevelMeter : public juce::Component, private juce::Timer
{
public:
    explicit QELSimpleDeviceManagerInputLevelMeter(juce::AudioDeviceManager& deviceManager);
    ~QELSimpleDeviceManagerInputLevelMeter() override;

    void paint(juce::Graphics& g) override;
    void timerCallback() override;

    float displayedLevel() const { return level_; }
    // The meter's share of its scale for `level`: the cube root, which spreads the low levels out.
    static float scaleOf(float level);

private:
    juce::AudioDeviceManager& deviceManager_;
    juce::AudioDeviceManager::LevelMeter::Ptr meter_;
    float level_ = 0.0f;
};
