/*
 * Turns the device's channel names into list rows, and a click, double click or Return on a row
 * into a new device setup. refresh() stores only the row texts; isRowActive() reads the setup from
 * the device manager at each painting, so no tick state is kept here that could go stale. All
 * three inputs end in switchRow(), which lets switched() work out the channel set and hands it to
 * the manager. After a change of device refresh() must run again, since nothing else rebuilds the
 * texts.
 */
#include "shells/standalone/channel_selector_list.h"

#include "shells/standalone/tick_list_painting.h"

QELChannelSelectorListBox::QELChannelSelectorListBox(Direction direction, const juce::String& noItemsMessage,
                                                     juce::AudioDeviceManager& deviceManager,
                                                     int minimumInputs, int maximumInputs, int minimumOutputs,
                                                     int maximumOutputs, bool stereoPairs)
    : juce::ListBox({}, nullptr), deviceManager_(deviceManager), minimumInputs_(minimumInputs),
      maximumInputs_(maximumInputs), minimumOutputs_(minimumOutputs), maximumOutputs_(maximumOutputs),
      stereoPairs_(stereoPairs), direction_(direction), noItemsMessage_(noItemsMessage)
{
    // The rows are filled before the list gets its model, so its first question for the row count
    // finds them.
    refresh();
    updateContent();
    repaint();
    setModel(this);
    setOutlineThickness(1);
}

juce::String QELChannelSelectorListBox::pairName(const juce::String& first, const juce::String& second)
{
    // Looks for the longest shared beginning, ignoring case, that leaves at least the first name's
    // last character out. "Out 1" and "Out 2" share "Out " (4 characters), so "2" is what remains
    // of the second name; "Left" and "Right" share nothing and stay whole.
    int common = 0;
    for (int length = first.length() - 1; length > 0; --length)
        if (first.substring(0, length).equalsIgnoreCase(second.substring(0, length)))
        {
            common = length;
            break;
        }
    return first.trim() + " + " + second.substring(common).trim();
}

void QELChannelSelectorListBox::refresh()
{
    rows_.clear();
    juce::AudioIODevice* device = deviceManager_.getCurrentAudioDevice();
    if (device == nullptr)
        return;
    const juce::StringArray names =
        direction_ == outputChannels ? device->getOutputChannelNames() : device->getInputChannelNames();
    if (!stereoPairs_)
    {
        rows_ = names;
        return;
    }
    // With an odd number of channels the last names[i + 1] is past the end; StringArray answers
    // with an empty string, so the last channel still gets a row.
    for (int i = 0; i < names.size(); i += 2)
        rows_.add(pairName(names[i], names[i + 1]));
}

int QELChannelSelectorListBox::getNumRows()
{
    return rows_.size();
}

bool QELChannelSelectorListBox::isRowActive(int row) const
{
    const juce::AudioDeviceManager::AudioDeviceSetup setup = deviceManager_.getAudioDeviceSetup();
    const juce::BigInteger& channels =
        direction_ == outputChannels ? setup.outputChannels : setup.inputChannels;
    // One active channel of the two is enough to tick the pair.
    if (stereoPairs_)
        return channels[row * 2] || channels[row * 2 + 1];
    return channels[row];
}

void QELChannelSelectorListBox::paintListBoxItem(int row, juce::Graphics& g, int width, int height,
                                                 bool selected)
{
    if (row < 0 || row >= rows_.size())
        return;
    paintTickListRow(*this, g, rows_[row], isRowActive(row), width, height, selected);
}

void QELChannelSelectorListBox::paint(juce::Graphics& g)
{
    juce::ListBox::paint(g);
    if (rows_.isEmpty())
        paintEmptyListMessage(*this, g, noItemsMessage_);
}

void QELChannelSelectorListBox::listBoxItemClicked(int row, const juce::MouseEvent& event)
{
    selectRow(row);
    if (isOnTickBox(*this, event.x) && row < rows_.size())
        switchRow(row);
}

void QELChannelSelectorListBox::listBoxItemDoubleClicked(int row, const juce::MouseEvent&)
{
    if (row < rows_.size())
        switchRow(row);
}

void QELChannelSelectorListBox::returnKeyPressed(int row)
{
    if (row < rows_.size())
        switchRow(row);
}

namespace
{
// Keeps `count` set bits within [minimum, maximum] while bit `row` is switched.
void switch_bit(juce::BigInteger& bits, int row, int minimum, int maximum)
{
    const int count = bits.countNumberOfSetBits();
    if (bits[row])
    {
        if (minimum < count)
            bits.clearBit(row);
        return;
    }
    // At the maximum another bit makes room: the lowest if it lies below `row`, else the highest.
    // With a maximum of 2, switching 3 on in {0, 1} gives {1, 3}, and switching 0 on in {2, 3}
    // gives {0, 2}.
    if (count >= maximum)
    {
        const int lowest = bits.findNextSetBit(0);
        if (lowest >= 0 && lowest < row)
            bits.clearBit(lowest);
        else if (const int highest = bits.getHighestBit(); highest >= 0)
            bits.clearBit(highest);
    }
    bits.setBit(row);
}
} // namespace

juce::BigInteger QELChannelSelectorListBox::switched(juce::BigInteger channels, int row, int minimum,
                                                     int maximum, bool stereoPairs)
{
    if (!stereoPairs)
    {
        switch_bit(channels, row, minimum, maximum);
        return channels;
    }
    // Limits count channels but rows are pairs, so the switch is made on one bit per pair with
    // halved limits. With {0, 1} active and a maximum of 2, row 1 replaces pair 0 and the result
    // is {2, 3}. Writing back sets both channels of a pair, so a half active one becomes whole.
    juce::BigInteger pairs;
    for (int k = 0; k < 128; ++k)
        if (channels[2 * k] || channels[2 * k + 1])
            pairs.setBit(k);
    switch_bit(pairs, row, minimum / 2, maximum / 2);
    for (int bit = 0; bit < 256; ++bit)
        channels.setBit(bit, pairs[bit / 2]);
    return channels;
}

void QELChannelSelectorListBox::switchRow(int row)
{
    juce::AudioDeviceManager::AudioDeviceSetup setup = deviceManager_.getAudioDeviceSetup();
    if (direction_ == outputChannels)
    {
        setup.outputChannels =
            switched(setup.outputChannels, row, minimumOutputs_, maximumOutputs_, stereoPairs_);
        // While this flag is set the manager picks the channels itself and would override the set
        // chosen here.
        setup.useDefaultOutputChannels = false;
    }
    else
    {
        setup.inputChannels =
            switched(setup.inputChannels, row, minimumInputs_, maximumInputs_, stereoPairs_);
        setup.useDefaultInputChannels = false;
    }
    deviceManager_.setAudioDeviceSetup(setup, true);
}
