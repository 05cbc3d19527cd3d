// The shared panel writer in the column forms the families hand-aligned before it wrote their panels: each
// line is written down as the family's own text had it.
#include "modular/panel_layout.h"

#include <gtest/gtest.h>

#include <string>

TEST(PanelLayout, WritesEachFamilysColumns)
{
    const t_panel_style filters{19, true, 3, 3, "\n", 2, 13};
    const t_panel_style holder{22, true, 3, 3, " \n", 2};
    const t_panel_style strings{20, false, 3, 3};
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
    };
    for (const auto& c : cases)
    {
        std::string text;
        panel_layout_append(text, c.row, c.style);
        EXPECT_EQ(text, c.line);
    }
}
