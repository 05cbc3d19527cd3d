/*
 * Builds the platformGUI table through which scripts control their component, covering redraws,
 * the timer, the cursor and window queries. Functions that act on the component look it up from
 * the calling Lua state and forward the request. The bitmap, text-field and dialog functions join
 * the same table, so they must be added while it is on top of the stack. The number helpers at the
 * end turn script values into finite, bounded numbers, and the other script functions rely on them
 * for coordinates and sizes.
 */
#include "ui/platform_gui.h"

#include <lua.hpp>

#include <cmath>

#include "ui/bitmap.h"
#include "ui/bitmap_render.h"
#include "ui/lua_component.h"
#include "ui/lua_component_drawing.h"
#include "ui/lua_font.h"
#include "ui/lua_text_field.h"
#include "ui/modal_dialog.h"

namespace
{
// This is 2 to the power 30, about half the positive int range, so small offsets such as x - 1
// cannot overflow afterwards.
const double intLimit = 1073741824.0;

int redraw(lua_State* L)
{
    LuaComponent* component = getGUIOfLuaState(L);
    // Only a call with exactly four arguments redraws an area; any other count redraws everything.
    if (lua_gettop(L) == 4)
        component->redrawArea(toLuaInt(L, 1), toLuaInt(L, 2), toLuaInt(L, 3), toLuaInt(L, 4));
    else
        component->redrawAll();
    return 0;
}

int set_timer_interval(lua_State* L)
{
    LuaComponent* component = getGUIOfLuaState(L);
    component->setTimerInterval(luaL_checknumber(L, 1));
    return 0;
}

int is_debug_build(lua_State* L)
{
    lua_pushboolean(L, 0);
    return 1;
}

int get_window_size(lua_State* L)
{
    LuaComponent* component = getGUIOfLuaState(L);
    lua_pushinteger(L, component->getWidth());
    lua_pushinteger(L, component->getHeight());
    return 2;
}

int enable_unbounded_mouse_drag(lua_State* L)
{
    getGUIOfLuaState(L)->enableUnboundedMouseDrag();
    return 0;
}

int is_unbounded_mouse_drag_enabled(lua_State* L)
{
    lua_pushboolean(L, getGUIOfLuaState(L)->isUnboundedMouseDragEnabled());
    return 1;
}

int force_on_top(lua_State* L)
{
    getGUIOfLuaState(L);
    return 0;
}

int set_mouse_cursor(lua_State* L)
{
    static const char* const names[] = {"normal",    "wait",   "hidden",    "caret",           "copy",
                                        "crosshair", "updown", "leftright", "updownleftright", "finger",
                                        "hand",      nullptr};
    // Runs parallel to the names above, so both lists must keep the same order: "finger" is entry
    // 9 in each and gives PointingHandCursor.
    static const juce::MouseCursor::StandardCursorType cursors[] = {
        juce::MouseCursor::NormalCursor,
        juce::MouseCursor::WaitCursor,
        juce::MouseCursor::NoCursor,
        juce::MouseCursor::IBeamCursor,
        juce::MouseCursor::CopyingCursor,
        juce::MouseCursor::CrosshairCursor,
        juce::MouseCursor::UpDownResizeCursor,
        juce::MouseCursor::LeftRightResizeCursor,
        juce::MouseCursor::UpDownLeftRightResizeCursor,
        juce::MouseCursor::PointingHandCursor,
        juce::MouseCursor::DraggingHandCursor};
    LuaComponent* component = getGUIOfLuaState(L);
    // During an unbounded drag the request is dropped before the name is even checked.
    if (component->isUnboundedMouseDragEnabled())
        return 0;
    // An unknown name raises a Lua error inside luaL_checkoption, so the index always lies within
    // the cursor list.
    component->setScriptCursor(cursors[luaL_checkoption(L, 1, nullptr, names)]);
    return 0;
}

const luaL_Reg platformGUIFunctions[] = {
    {"redraw", redraw},
    {"setTimerInterval", set_timer_interval},
    {"isDebugBuild", is_debug_build},
    {"getWindowSize", get_window_size},
    {"createFont", luaCreateFont},
    {"measureText", luaMeasureText},
    {"renderGCOnBitmap", renderGCOnBitmap},
    {"enableUnboundedMouseDrag", enable_unbounded_mouse_drag},
    {"isUnboundedMouseDragEnabled", is_unbounded_mouse_drag_enabled},
    {"forceOnTop", force_on_top},
    {"setMouseCursor", set_mouse_cursor},
    {nullptr, nullptr},
};

} // namespace

void openPlatformGUI(lua_State* L)
{
    // The new table stays on the stack, and each of the next three calls must leave it on top for
    // the one after.
    luaL_register(L, "platformGUI", platformGUIFunctions);
    openBitmaps(L);
    openTextFields(L);
    openModalDialogs(L);
    lua_pop(L, 1);
    openFontType(L);
}

// Does not raise an error: a value Lua cannot convert to a number gives 0, and so does a NaN or
// infinity.
double toLuaNumber(lua_State* L, int index)
{
    const double number = lua_tonumber(L, index);
    return std::isfinite(number) ? number : 0.0;
}

// Rounds toward zero, so -2.7 gives -2. The limits are applied before the cast, since casting a
// double outside int's range is undefined; 5e9 gives 1073741824.
int toLuaInt(lua_State* L, int index)
{
    const double number = std::trunc(toLuaNumber(L, index));
    if (number > intLimit)
        return static_cast<int>(intLimit);
    if (number < -intLimit)
        return -static_cast<int>(intLimit);
    return static_cast<int>(number);
}
