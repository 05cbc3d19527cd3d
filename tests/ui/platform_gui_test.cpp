/*
 * Checks the functions that scripts reach through the platformGUI table: which ones exist, how
 * they treat their arguments and what they do to the component. Most tests make a component, run a
 * snippet in its Lua state and compare the returned text, which is an error message when the call
 * fails. Redraw requests are watched through a recording owner, and mouse behaviour is driven by
 * calling the component's mouse methods directly. One test uses a bare Lua state with no
 * component, and the last one paints an image and measures its pixels.
 */
#include "lua_component_fixture.h"

#include "ui/platform_gui.h"

#include <gmock/gmock.h>

#include <set>
#include <string>
#include <thread>

#include "platform/locks.h"

namespace
{
TEST_F(LuaComponentTest, EntriesThatActOnTheEditorFailInAStateWithoutOne)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // The library is opened under lua_cpcall so that a Lua error becomes a status and does not
    // abort the process. The comma drops the function's own result, and 0 tells Lua that nothing
    // is returned.
    ASSERT_EQ(lua_cpcall(
                  L, [](lua_State* state) { return openPlatformGUI(state), 0; }, nullptr),
              0);
    for (const char* call :
         {"platformGUI.redraw()", "platformGUI.redraw(1, 2, 3, 4)", "platformGUI.setTimerInterval(1)",
          "platformGUI.getWindowSize()", "platformGUI.enableUnboundedMouseDrag()",
          "platformGUI.isUnboundedMouseDragEnabled()", "platformGUI.forceOnTop()",
          "platformGUI.setMouseCursor('normal')"})
    {
        ASSERT_NE(luaL_dostring(L, call), 0) << call;
        // Only the end is compared, because Lua puts the name of the chunk before the line number.
        EXPECT_THAT(lua_tostring(L, -1), ::testing::EndsWith(":1: No GUI is associated to this Lua state."))
            << call;
        // Removes the error message, so that each call starts with an empty stack.
        lua_settop(L, 0);
    }
    ASSERT_EQ(luaL_dostring(L, "return platformGUI.isDebugBuild()"), 0);
    // Both checks are needed: lua_toboolean alone would also take nil for false.
    EXPECT_TRUE(lua_isboolean(L, -1) && !lua_toboolean(L, -1));
    lua_close(L);
}

// The editor's library holds its 35 functions and nothing else.
TEST_F(LuaComponentTest, PlatformGuiHoldsEveryFunction)
{
    auto component = make("");
    // A set iterates in sorted order, so joining its names gives a string that can be compared
    // with the list sorted in Lua.
    const std::set<std::string> expected = {"redraw",
                                            "loadPNGFile",
                                            "loadPNGString",
                                            "savePNGFile",
                                            "getCachedBitmap",
                                            "addCachedBitmap",
                                            "cropBitmap",
                                            "createBitmap",
                                            "renderGCOnBitmap",
                                            "setTextFieldFont",
                                            "setTextFieldOrigin",
                                            "moveTextFieldCaret",
                                            "showTextField",
                                            "getTextFieldOwner",
                                            "stopTextField",
                                            "cancelTextField",
                                            "setTextFieldColors",
                                            "selectAllTextField",
                                            "saveTextFieldEditState",
                                            "restoreTextFieldEditState",
                                            "setTextFieldReadOnly",
                                            "getTextFieldText",
                                            "setTimerInterval",
                                            "isDebugBuild",
                                            "setWindowSize",
                                            "getWindowSize",
                                            "showModalDialog",
                                            "closeModalDialog",
                                            "startDraggingWindow",
                                            "measureText",
                                            "createFont",
                                            "enableUnboundedMouseDrag",
                                            "isUnboundedMouseDragEnabled",
                                            "forceOnTop",
                                            "setMouseCursor"};
    // A name entered twice would vanish silently in the set; the count catches that.
    ASSERT_EQ(expected.size(), 35u);
    const std::string names =
        run(*component, "local names = {} for name, f in pairs(platformGUI) do "
                        "if type(f) == 'function' then names[#names + 1] = name end end "
                        "table.sort(names) return table.concat(names, ' ')");
    std::string joined;
    for (const std::string& name : expected)
        joined += (joined.empty() ? "" : " ") + name;
    EXPECT_EQ(names, joined);
}

TEST_F(LuaComponentTest, IsDebugBuildIsFalseAndForceOnTopDoesNothing)
{
    auto component = make("");
    EXPECT_EQ(run(*component, "return platformGUI.isDebugBuild()"), "false");
    // Counting with select tells no result at all from a returned nil.
    EXPECT_EQ(run(*component, "return select('#', platformGUI.forceOnTop())"), "0");
}

TEST_F(LuaComponentTest, RedrawTellsTheOwnerTheAreaOrTheWholeComponent)
{
    auto component = make("", 120, 90);
    RecordingOwner owner;
    component->setOwner(&owner);
    struct Case
    {
        const char* call;
        juce::Rectangle<int> area;
    };
    // Exactly four arguments name an area; with two, none or five the whole 120 x 90 is asked for.
    // Fractions are cut, so 10.7 becomes 10, and the numeric string '20' is accepted as 20.
    const Case cases[] = {
        {"platformGUI.redraw(10, 20, 30, 40)", {10, 20, 30, 40}},
        {"platformGUI.redraw(10.7, '20', 30, 40)", {10, 20, 30, 40}},
        {"platformGUI.redraw(10, 20)", {0, 0, 120, 90}},
        {"platformGUI.redraw()", {0, 0, 120, 90}},
        {"platformGUI.redraw(1, 2, 3, 4, 5)", {0, 0, 120, 90}},
    };
    for (const Case& c : cases)
    {
        owner.areas.clear();
        EXPECT_EQ(run(*component, c.call), "nil") << c.call;
        // Stops here unless there is exactly one request, since the next line reads the first
        // entry.
        ASSERT_EQ(owner.areas.size(), 1u) << c.call;
        EXPECT_EQ(owner.areas[0], c.area) << c.call;
    }

    component->setOwner(nullptr);
    EXPECT_EQ(run(*component, "platformGUI.redraw(1, 2, 3, 4)"), "nil")
        << "a dialog's component has no owner";
}

TEST_F(LuaComponentTest, RedrawFromAnotherThreadIsCarriedOutOnTheMessageThread)
{
    auto component = make("", 120, 90);
    RecordingOwner owner;
    component->setOwner(&owner);
    std::thread(
        [&]
        {
            // The Lua state is used from a second thread here, so that thread holds the
            // component's GUI lock while the script runs.
            CriticalSectionScope scope(component->getGUILock());
            run(*component, "platformGUI.redraw(1, 2, 3, 4)");
        })
        .join();
    // The thread has been joined and no message has been dispatched yet, so the request must still
    // be waiting.
    EXPECT_TRUE(owner.areas.empty());
    // Up to 50 turns of 10 ms, about half a second, ending as soon as the request arrives.
    for (int turn = 0; turn < 50 && owner.areas.empty(); ++turn)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    ASSERT_EQ(owner.areas.size(), 1u);
    EXPECT_EQ(owner.areas[0], juce::Rectangle<int>(1, 2, 3, 4));
}

TEST_F(LuaComponentTest, GetWindowSizeAnswersTheCurrentSize)
{
    auto component = make("", 120, 90);
    EXPECT_EQ(run(*component, "local w, h = platformGUI.getWindowSize() return w .. 'x' .. h"), "120x90");
    component->setSize(33, 44);
    EXPECT_EQ(run(*component, "local w, h = platformGUI.getWindowSize() return w .. 'x' .. h"), "33x44");
}

TEST_F(LuaComponentTest, SetTimerIntervalWantsANumber)
{
    auto component = make("");
    // A string that does not read as a number is refused, while '0.5' below is converted and
    // accepted.
    EXPECT_NE(run(*component, "platformGUI.setTimerInterval('soon')").find("number expected"),
              std::string::npos);
    EXPECT_EQ(run(*component, "platformGUI.setTimerInterval('0.5')"), "nil");
}

TEST_F(LuaComponentTest, UnboundedDragIsOnOnlyFromAMouseHookUntilTheButtonIsReleased)
{
    // The hook leaves its findings in globals, because the test calls mouseDown and cannot see
    // what the hook itself got back.
    auto component = make(R"lua(
function callbacks.onMouseDown()
  platformGUI.enableUnboundedMouseDrag('ignored')
  duringDown = platformGUI.isUnboundedMouseDragEnabled()
  cursorAnswer = select('#', platformGUI.setMouseCursor('no such cursor'))
end
)lua");
    // Run outside a hook, the call raises no error but leaves the mode off.
    EXPECT_EQ(run(*component,
                  "platformGUI.enableUnboundedMouseDrag() return platformGUI.isUnboundedMouseDragEnabled()"),
              "false")
        << "outside a mouse hook";
    component->mouseDown(mouse(*component, 30, 40, left()));
    EXPECT_EQ(run(*component, "return duringDown"), "true");
    // The unknown cursor name is deliberate. It normally raises an error, so a call that finishes
    // with no results shows that the name is not even looked at while the mode is on.
    EXPECT_EQ(run(*component, "return tostring(cursorAnswer)"), "0")
        << "cursors are left alone while it is on";
    EXPECT_EQ(run(*component, "return platformGUI.isUnboundedMouseDragEnabled()"), "true");
    // The mode outlasts the hook that switched it on, and this release is what ends it.
    component->mouseUp(mouse(*component, 30, 40, left()));
    EXPECT_EQ(run(*component, "return platformGUI.isUnboundedMouseDragEnabled()"), "false");
    // The tick after the release brings the cursor back (nowhere to bring it without a window) and carries
    // on.
    component->timerCallback();
    EXPECT_EQ(run(*component, "platformGUI.setMouseCursor('normal') return 'ok'"), "ok");
}

TEST_F(LuaComponentTest, SetMouseCursorKnowsTheCursorNames)
{
    auto component = make("");
    for (const char* name : {"normal", "wait", "hidden", "caret", "copy", "crosshair", "updown", "leftright",
                             "updownleftright", "finger", "hand"})
        EXPECT_EQ(run(*component, std::string("platformGUI.setMouseCursor('") + name + "') return 'ok'"),
                  "ok")
            << name;
    EXPECT_NE(run(*component, "platformGUI.setMouseCursor('arrow')").find("invalid option 'arrow'"),
              std::string::npos);
}

TEST_F(LuaComponentTest, CreateFontChecksItsArguments)
{
    auto component = make("");
    struct Case
    {
        const char* call;
        const char* error;
    };
    // An explicit nil is an error although leaving the argument out is allowed, as the calls
    // further down show. The style flags add up to at most 1 + 2 + 4 = 7, so 8 and -1 both fall
    // outside.
    const Case cases[] = {
        {"platformGUI.createFont(4)", "expected integer between 1 and 3, or string"},
        {"platformGUI.createFont(0.5)", "expected integer between 1 and 3, or string"},
        {"platformGUI.createFont(nil)", "string expected"},
        {"platformGUI.createFont(1, 8)", "expected a combination of style flags 0, 1, 2 and 4"},
        {"platformGUI.createFont(1, -1)", "expected a combination of style flags 0, 1, 2 and 4"},
    };
    for (const Case& c : cases)
        EXPECT_NE(run(*component, c.call).find(c.error), std::string::npos) << c.call;
    // The string '4' is accepted where the number 4 is refused, because a string is taken as such
    // and not converted to a number. The last call passes 0/0, which is not a number, as the
    // height, and a font must still come back.
    for (const char* call :
         {"platformGUI.createFont()", "platformGUI.createFont(2)", "platformGUI.createFont('4')",
          "platformGUI.createFont(3, 7, 12, 'H', 0.1)", "platformGUI.createFont(1, 0, 0/0)"})
        EXPECT_EQ(run(*component, std::string("return type(") + call + ")"), "userdata") << call;
}

TEST_F(LuaComponentTest, ASampleCalibratesTheFontToItsOutlineHeight)
{
    // The fourth argument is the sample: the drawn 'H' itself should come out 40 pixels high, and
    // not just the font's line.
    auto component = make(R"lua(
font = platformGUI.createFont(1, 0, 40, 'H')
function callbacks.onPaint()
  return { { 410, 0, 0, 100, 0, 0, 0, 255, 'H', 1, font } }
end
)lua",
                          100, 80);
    const juce::Image image = paint(*component);
    // -1 stands for no row found yet. Rows are visited from top to bottom, so the first solid
    // pixel fixes top and each later one moves bottom down.
    int top = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() > 128)
            {
                top = top < 0 ? y : top;
                bottom = y;
            }
    // With nothing drawn both values stay at -1, and the height below would come out as 1.
    ASSERT_GE(top, 0);
    // Both rows belong to the letter, hence the + 1: rows 20 to 59 make 40. The tolerance of 2
    // allows for softened edges, whose faint pixels the alpha test leaves out.
    EXPECT_NEAR(bottom - top + 1, 40, 2);
}
} // namespace
