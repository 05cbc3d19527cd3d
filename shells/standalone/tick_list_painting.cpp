/*
 * Paints the rows and the empty message of tick-box lists and tells a click on the box from one on
 * the text. Painting and hit test use the same boundary, row height plus 5, and must change
 * together.
 */
#include "shells/standalone/tick_list_painting.h"

void paintTickListRow(juce::ListBox& list, juce::Graphics& g, const juce::String& text, bool ticked,
                      int width, int height, bool selected)
{
    if (selected)
        g.fillAll(list.findColour(juce::TextEditor::highlightColourId, false).withMultipliedAlpha(0.3f));
    // With both heights 20 the box is 15 wide and spans x 10 to 25, where the text begins.
    const int x = list.getRowHeight() + 5;
    const float tick = static_cast<float>(height) * 0.75f;
    list.getLookAndFeel().drawTickBox(g, list, static_cast<float>(x) - tick,
                                      (static_cast<float>(height) - tick) * 0.5f, tick, tick, ticked, true,
                                      true, false);
    g.setFont(juce::Font(static_cast<float>(height) * 0.6f, juce::Font::plain));
    g.setColour(list.findColour(juce::ListBox::textColourId, true).withMultipliedAlpha(ticked ? 1.0f : 0.6f));
    g.drawFittedText(text, x, 0, width - x - 2, height, juce::Justification::centredLeft, 1);
}

void paintEmptyListMessage(juce::ListBox& list, juce::Graphics& g, const juce::String& message)
{
    g.setColour(juce::Colour(128, 128, 128));
    g.setFont(13.0f);
    g.drawFittedText(message, 0, 0, list.getWidth(), list.getHeight() / 2, juce::Justification::centred, 1);
}

bool isOnTickBox(const juce::ListBox& list, int x)
{
    // The margin left of the drawn box counts as the box too.
    return x < list.getRowHeight() + 5;
}
