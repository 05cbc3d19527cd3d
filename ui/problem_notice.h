// What an editor shows instead of its script's drawing when the scripts cannot run: a text, wrapped to the
// window's width, light on dark, in the look-and-feel's sans-serif face (one the machine has), over the
// whole editor. It takes the mouse, so that nothing reaches the script's hooks beneath it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ProblemNotice final : public juce::Component
{
public:
    static constexpr float fontHeight = 14.0f;
    static constexpr int margin = 12;

    explicit ProblemNotice(const juce::String& text);

    const juce::String& text() const { return text_; }

    void paint(juce::Graphics& g) override;
    // A wheel turned over the notice goes nowhere, not to the script beneath.
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}

private:
    juce::String text_;
};
