/*
 * Checks the text and colour a CPU load is shown with, at both ends of its range and on either
 * side of each colour change.
 */
#include <gtest/gtest.h>

#include "shells/standalone/standalone_window.h"

TEST(StandaloneWindow, TheCpuMeterTurnsOrangeFromSeventyFiveAndRedFromNinetyPercent)
{
    // 0.749 must read 74%, where rounding would give 75% while the colour is still grey.
    const struct
    {
        double load;
        const char* text;
        juce::Colour colour;
    } cases[] = {
        {0.0, "0%", juce::Colour(230, 230, 230)}, {0.749, "74%", juce::Colour(230, 230, 230)},
        {0.75, "75%", juce::Colour(255, 165, 0)}, {0.899, "89%", juce::Colour(255, 165, 0)},
        {0.9, "90%", juce::Colour(255, 0, 0)},    {1.0, "100%", juce::Colour(255, 0, 0)},
    };
    for (const auto& c : cases)
    {
        const auto [text, colour] = StandaloneWindow::cpuMeterLook(c.load);
        // The load is streamed so that a failure names its row.
        EXPECT_EQ(text, c.text) << c.load;
        EXPECT_EQ(colour, c.colour) << c.load;
    }
}
