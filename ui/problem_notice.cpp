/*
 * Paints the stored text over an opaque ground, wrapped between the side margins.
 */
#include "ui/problem_notice.h"

#include <algorithm>

namespace
{
const juce::Colour ground(0xff202428);
const juce::Colour ink(0xffe8e8e8);
} // namespace

ProblemNotice::ProblemNotice(const juce::String& text) : text_(text)
{
    setOpaque(true);
}

void ProblemNotice::paint(juce::Graphics& g)
{
    g.fillAll(ground);
    g.setColour(ink);
    const juce::Font font(fontHeight);
    g.setFont(font);
    const int width = std::max(getWidth() - 2 * margin, 1);
    // The y given is the first line's baseline, so adding the ascent keeps its top at the margin.
    g.drawMultiLineText(text_, margin, margin + juce::roundToInt(font.getAscent()), width,
                        juce::Justification::left, font.getHeight() * 0.25f);
}
