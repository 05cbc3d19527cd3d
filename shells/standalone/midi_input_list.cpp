/*
 * Shows one row per MIDI input and passes each switch straight to the device manager, which alone
 * holds the enabled state; the ticks are read from it at painting. A click on the tick box, a
 * double click and Return all go through switchRow(), which also checks the row number for them.
 */
#include "shells/standalone/midi_input_list.h"

#include "shells/standalone/tick_list_painting.h"

QELMidiInputSelectorComponentListBox::QELMidiInputSelectorComponentListBox(
    const juce::String& noItemsMessage, juce::AudioDeviceManager& deviceManager,
    juce::MidiInputCallback* callback)
    : juce::ListBox({}, nullptr), callback_(callback), deviceManager_(deviceManager),
      noItemsMessage_(noItemsMessage), rows_(juce::MidiInput::getAvailableDevices())
{
    setModel(this);
    setOutlineThickness(1);
}

int QELMidiInputSelectorComponentListBox::getNumRows()
{
    return rows_.size();
}

bool QELMidiInputSelectorComponentListBox::isRowEnabled(int row) const
{
    return row >= 0 && row < rows_.size() && deviceManager_.isMidiInputDeviceEnabled(rows_[row].identifier);
}

void QELMidiInputSelectorComponentListBox::paintListBoxItem(int row, juce::Graphics& g, int width, int height,
                                                            bool selected)
{
    if (row < 0 || row >= rows_.size())
        return;
    paintTickListRow(*this, g, rows_[row].name, isRowEnabled(row), width, height, selected);
}

void QELMidiInputSelectorComponentListBox::paint(juce::Graphics& g)
{
    juce::ListBox::paint(g);
    if (rows_.isEmpty())
        paintEmptyListMessage(*this, g, noItemsMessage_);
}

void QELMidiInputSelectorComponentListBox::listBoxItemClicked(int row, const juce::MouseEvent& event)
{
    selectRow(row);
    if (isOnTickBox(*this, event.x))
    {
        switchRow(row);
        // Needed because the tick is read only while painting.
        repaint();
    }
}

void QELMidiInputSelectorComponentListBox::listBoxItemDoubleClicked(int row, const juce::MouseEvent&)
{
    switchRow(row);
}

void QELMidiInputSelectorComponentListBox::returnKeyPressed(int row)
{
    switchRow(row);
}

void QELMidiInputSelectorComponentListBox::switchRow(int row)
{
    if (row < 0 || row >= rows_.size())
        return;
    // The callback is first taken off the inputs, because the loop below adds it to those that
    // already had it too; registered twice, it would get each message twice.
    for (const juce::MidiDeviceInfo& input : juce::MidiInput::getAvailableDevices())
        deviceManager_.removeMidiInputDeviceCallback(input.identifier, callback_);
    const juce::String& identifier = rows_[row].identifier;
    deviceManager_.setMidiInputDeviceEnabled(identifier,
                                             !deviceManager_.isMidiInputDeviceEnabled(identifier));
    // Must follow the switch: the manager accepts a callback only for an input enabled at that
    // moment, so one just switched on is included and one just switched off is passed over.
    for (const juce::MidiDeviceInfo& input : juce::MidiInput::getAvailableDevices())
        deviceManager_.addMidiInputDeviceCallback(input.identifier, callback_);
}
