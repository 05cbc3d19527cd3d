// The audio setup dialog's list of the current device's output or input channels, single or as stereo
// pairs, each with a tick box that is ticked while the channel is active. Switching a row keeps the number
// of active channels within the dialog's limits.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

class QELChannelSelectorListBox : public juce::ListBox, public juce::ListBoxModel
{
public:
    enum Direction
    {
        inputChannels = 0,
        outputChannels = 1
    };

    QELChannelSelectorListBox(Direction direction, const juce::String& noItemsMessage,
                              juce::AudioDeviceManager& deviceManager, int minimumInputs, int maximumInputs,
                              int minimumOutputs, int maximumOutputs, bool stereoPairs);

    // Rebuilds the rows from the current device.
    void refresh();
    const juce::StringArray& rows() const { return rows_; }

    void paint(juce::Graphics& g) override;
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& event) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent& event) override;
    void returnKeyPressed(int row) override;

    bool isRowActive(int row) const;
    void switchRow(int row);

    // The row of a stereo pair: "Out 1" and "Out 2" give "Out 1 + 2", "Left" and "Right" "Left + Right".
    static juce::String pairName(const juce::String& first, const juce::String& second);
    // The channel set after switching `row` with `count` of at most `maximum` and at least `minimum` active.
    static juce::BigInteger switched(juce::BigInteger channels, int row, int minimum, int maximum,
                                     bool stereoPairs);

private:
    juce::AudioDeviceManager& deviceManager_;
    int minimumInputs_;
    int maximumInputs_;
    int minimumOutputs_;
    int maximumOutputs_;
    bool stereoPairs_;
    Direction direction_;
    juce::String noItemsMessage_;
    juce::StringArray rows_;
};
