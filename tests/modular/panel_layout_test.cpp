// The shared panel writer in the column forms the families hand-aligned before it wrote their panels: each
// line is written down as the family's own text had it.
#include "modular/registry/panel_layout.h"

#include <gtest/gtest.h>

#include <string>

TEST(PanelLayout, WritesEachFamilysColumns)
{
    const t_panel_style filters{19, true, 3, 3, "\n", 2, 13};
    const t_panel_style holder{22, true, 3, 3, " \n", 2};
    const t_panel_style strings{20, false, 3, 3};
    const t_panel_style switches{19, false, 0, 0, "\n", 2, 8, 2};
    const t_panel_style waveshaper{19, false, 3, 3, "\n", 4, 12};
    const t_panel_style ping_pong{18, false, 3, 0, ",\n", 3};
    const t_panel_style shared_column{19, false, 0, 0, "\n", 2, 0, 0, true};
    const struct
    {
        t_panel_row row;
        const t_panel_style& style;
        const char* line;
    } cases[] = {
        {{"MEDIUM_BLUE_KNOB", 14, 6, 127, 1, nullptr},
         filters,
         "MEDIUM_BLUE_KNOB    14,   6, 0, 127, 1           \n"},
        {{"MINI_ROUNDED_BUTTON", 66, 98, 2, 5, nullptr},
         filters,
         "MINI_ROUNDED_BUTTON 66,  98, 0,   2, 5           \n"},
        {{"SMALL_BLACK_KNOB", 7, 95, 127, 3, "1"},
         filters,
         "SMALL_BLACK_KNOB     7,  95, 0, 127, 3, 1        \n"},
        {{"WORD", 10, 129, 127, 0, "mod1"}, filters, "WORD                10, 129, 0, 127, 0, mod1      \n"},
        {{"LUMINOUS_SQUARE_BUTTON", 10, 20, 1, 3, nullptr},
         holder,
         "LUMINOUS_SQUARE_BUTTON 10,  20, 0,   1, 3 \n"},
        {{"SMALL_BLACK_KNOB", 50, 15, 127, 4, "1"},
         holder,
         "SMALL_BLACK_KNOB       50,  15, 0, 127, 4, 1 \n"},
        {{"SMALL_BLACK_KNOB", 168, 60, 127, 35, "1"},
         strings,
         "SMALL_BLACK_KNOB     168,  60, 0, 127, 35, 1\n"},
        {{"LABEL", 0, 0, 0, 0, "humbucker"}, strings, "LABEL humbucker\n"},
        // A decoration's id in a column of two.
        {{"WORD", 32, 67, 0, 0, "on"}, switches, "WORD                32, 67, 0, 0,  0, on  \n"},
        // A plotter's width where other elements have their lowest value.
        {{"PLOTTER", 120, 10, 100, 6, nullptr, nullptr, 200},
         waveshaper,
         "PLOTTER              120,  10, 200, 100, 6          \n"},
        {{"SMALL_LCD_DECO3", 50, 20, 0, 0, nullptr}, ping_pong, "SMALL_LCD_DECO3     50,  20, 0, 0, 0,\n"},
        // The kind and x right-aligned together: a third digit takes a blank from the kind, a full-width kind
        // keeps one.
        {{"MEDIUM_BLUE_KNOB", 16, 20, 127, 1, nullptr},
         shared_column,
         "MEDIUM_BLUE_KNOB    16, 20, 0, 127, 1\n"},
        {{"MEDIUM_BLUE_KNOB", 116, 20, 127, 8, "1"},
         shared_column,
         "MEDIUM_BLUE_KNOB   116, 20, 0, 127, 8, 1\n"},
        {{"MINI_ROUNDED_BUTTON", 20, 95, 1, 3, nullptr},
         shared_column,
         "MINI_ROUNDED_BUTTON 20, 95, 0, 1, 3\n"},
        {{"MINI_ROUNDED_BUTTON", 108, 95, 1, 10, nullptr},
         shared_column,
         "MINI_ROUNDED_BUTTON 108, 95, 0, 1, 10\n"},
        // A caption under its element that the parameter rewrites follows the family's captions.
        {{"DYNAMIC_LABEL", 0, 0, 0, 6, "param1"}, strings, "DYNAMIC_LABEL param1, 6\n"},
        {{"DYNAMIC_LABEL", 0, 0, 0, 12, "rate"}, filters, "DYNAMIC_LABEL \"rate\", 12\n"},
        // A placed caption the parameter rewrites is quoted and centred whatever the family does with
        // captions.
        {{"DYNAMIC_PLACED", 70, 50, 0, 7, "0 Hz"},
         strings,
         "DYNAMIC_LABEL \"0 Hz\", 7, 70, 50, \"center\"\n"},
    };
    for (const auto& c : cases)
    {
        std::string text;
        panel_layout_append(text, c.row, c.style);
        EXPECT_EQ(text, c.line);
    }
}

// The distortion's first lines: the on/off button was aligned apart from the knobs below it.
TEST(PanelLayout, ARowInItsOwnColumnsKeepsThemAndTheRestKeepTheText)
{
    const t_panel_style knobs{19, false, 3, 3, "\n", 4, 13};
    const t_panel_style on_off{19, false, 3, 3, "\n", 4, 14};
    const t_panel_row rows[] = {
        {"MINI_ROUNDED_BUTTON", 86, -11, 3, 65535, nullptr, &on_off},
        {"MEDIUM_BLUE_KNOB", 5, 6, 127, 1, nullptr},
        {"LABEL", 0, 0, 0, 0, "Drive"},
        {"SMALL_BLACK_KNOB", 10, 54, 127, 2, nullptr},
    };
    const std::string lines = "MINI_ROUNDED_BUTTON   86, -11, 0,   3, 65535        \n"
                              "MEDIUM_BLUE_KNOB       5,   6, 0, 127, 1           \n"
                              "LABEL Drive\n"
                              "SMALL_BLACK_KNOB      10,  54, 0, 127, 2           \n";
    EXPECT_EQ(panel_layout_text(140, rows, knobs), "WIDTH 140\n" + lines);
    EXPECT_EQ(panel_layout_lines(rows, knobs), lines);
}
