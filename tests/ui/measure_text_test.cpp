/*
 * Runs short Lua snippets in a component and compares the text that comes back with the sizes,
 * positions and error messages expected of text measuring and font creation. A script's results
 * and its errors both arrive as strings, so one kind of comparison serves for both. Each test
 * makes its font in the component's opening script and leaves it in a Lua global, where the later
 * snippets find it.
 */
#include "lua_component_fixture.h"

#include <gmock/gmock.h>

namespace
{
using ::testing::EndsWith;

TEST_F(LuaComponentTest, MeasureTextCountsWholeLines)
{
    auto component = make("font = platformGUI.createFont(1, 0, 12)");
    EXPECT_EQ(run(*component, "return table.concat({platformGUI.measureText('', 100, 1, font)}, ',')"),
              "0,0");
    EXPECT_EQ(run(*component, "return table.concat({platformGUI.measureText('', 100, 1, font, true)}, ',')"),
              "0,0,0,0");
    EXPECT_EQ(run(*component, "return select(2, platformGUI.measureText('A\\nB', 100, 1, font))"), "24");
    // The carriage return and line feed count as one break. Two lines at the given height of 20
    // make 40, where counting them apart would make 60.
    EXPECT_EQ(
        run(*component, "return select(2, platformGUI.measureText('A\\r\\nB', 100, 1, font, false, 20))"),
        "40");
    EXPECT_EQ(run(*component, "return (platformGUI.measureText('A', 99.5, 3, font))"), "100")
        << "right justified: the box's right edge";
    EXPECT_EQ(
        run(*component, "return select('#', platformGUI.measureText('A', 99.5, 3, font, false, 0, 7, 8))"),
        "2");
    // With true as the fifth argument the height is below the font's 12, so it is not the
    // whole-line height used above.
    EXPECT_EQ(run(*component, "local x, y, w, h = platformGUI.measureText('A', 100, 1, font, true) "
                              "return tostring(w > 0 and h > 0 and h < 12)"),
              "true");
}

TEST_F(LuaComponentTest, MeasureTextAndCreateFontArgumentErrors)
{
    auto component = make("font = platformGUI.createFont()");
    struct Case
    {
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"platformGUI.measureText('A', 10, 4, font)", "expected justification integer 1, 2 or 3)"},
        {"platformGUI.measureText('A', 10, 0, font)", "expected justification integer 1, 2 or 3)"},
        {"platformGUI.measureText('A', 10, 1, 5)", "LuaComponent.font expected, got number)"},
        {"platformGUI.createFont(4)", "expected integer between 1 and 3, or string)"},
        {"platformGUI.createFont(nil)", "string expected, got nil)"},
        {"platformGUI.createFont(1, 8)", "expected a combination of style flags 0, 1, 2 and 4)"},
        {"platformGUI.createFont(1, -1)", "expected a combination of style flags 0, 1, 2 and 4)"},
    };
    for (const Case& c : cases)
        EXPECT_THAT(run(*component, c.code), EndsWith(c.message)) << c.code;
    // Calling __gc by hand ends the font while f still refers to it, so the next use must be
    // refused with an error. pcall returns false and then the message, and select picks the
    // message.
    EXPECT_EQ(run(*component, "local f = platformGUI.createFont() getmetatable(f).__gc(f) "
                              "return select(2, pcall(platformGUI.measureText, 'A', 10, 1, f))"),
              "bad argument #4 to '?' (bad font)");
}
} // namespace
