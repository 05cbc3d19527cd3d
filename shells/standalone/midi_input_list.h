// The audio setup dialog's list of MIDI inputs: a tick box per input, ticked while the device manager has it
// enabled. Switching a row enables or disables that input and registers the application's MIDI callback
// anew with every input, so it hears exactly the enabled ones. The rows are the inputs present when the list
// was made.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

class QELMidiInputSelectorComponentListBox : public juce::ListBox, public juce::ListBoxModel
{
public:
    QELMidiInputSelectorComponentListBox(const juce::String& noItemsMessage,
                                         juce::AudioDeviceManager& deviceManager,
                                         juce::MidiInputCallback* callback);

    void paint(juce::Graphics& g) override;
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& event) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent& event) override;
    void returnKeyPressed(int row) override;

    // Enables or disables the input of row `row`.
    void switchRow(int row);
    bool isRowEnabled(int row) const;

private:
    juce::MidiInputCallback* callback_;
    juce::AudioDeviceManager& deviceManager_;
    juce::String noItemsMessage_;
    juce::Array<juce::MidiDeviceInfo> rows_;
};
