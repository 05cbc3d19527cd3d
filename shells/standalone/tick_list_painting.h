// What the audio setup dialog's two tick-box lists (channels, MIDI inputs) draw alike: a row with its tick
// box and text, and the grey message of an empty list.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

void paintTickListRow(juce::ListBox& list, juce::Graphics& g, const juce::String& text, bool ticked,
                      int width, int height, bool selected);
void paintEmptyListMessage(juce::ListBox& list, juce::Graphics& g, const juce::String& message);
// Whether a click at `x` lands on a row's tick box.
bool isOnTickBox(const juce::ListBox& list, int x);
