/*
 * Runs a second script as a modal dialog and gives its answer to the calling script as a string or
 * nil. The dialog gets a component with its own Lua state; its start hooks supply the size, a
 * modal loop then blocks the caller, and the answer is read while that state still exists.
 * Functions called from inside the dialog find their window by searching the component's parents,
 * so outside a dialog they leave windows alone. A dialog whose start hooks are missing or fail is
 * not shown and yields nil.
 */
#include "ui/modal_dialog.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/locks.h"
#include "scripting/lua_host/lua_call.h"
#include "ui/lua_component.h"
#include "ui/platform_gui.h"

namespace
{
const char returnedStringKey[] = "RETURNED_STRING";

// A dialog is never larger than any screen.
constexpr int maxDialogSide = 16384;

// Pops the error value after printing it. An error that is neither string nor number has no text,
// so only the prefix appears.
void print_prefixed_error(lua_State* L, const char* prefix)
{
    const char* message = lua_tostring(L, -1);
    std::printf("%s%s", prefix, message ? message : "");
    std::fflush(stdout);
    lua_pop(L, 1);
}

int dialog_side(lua_State* L, int index)
{
    // A value that is not a number gives 0; otherwise -5 becomes 0 and 20000 becomes 16384.
    return lua_isnumber(L, index) ? std::clamp(toLuaInt(L, index), 0, maxDialogSide) : 0;
}

// Runs the dialog script's start hooks; the size to show it at, or none when it is not to be shown.
std::optional<juce::Point<int>> start_dialog(LuaComponent& dialog, const std::string& argument)
{
    lua_State* D = dialog.getLuaState();
    if (D == nullptr)
        return std::nullopt;
    CriticalSectionScope scope(dialog.getGUILock());
    std::optional<juce::Point<int>> size;
    if (pushCallback(D, "initModalDialog"))
    {
        lua_pushlstring(D, argument.data(), argument.size());
        // Two results are requested, so Lua fills in nil for any the script leaves out, and that
        // side becomes 0.
        if (lua_pcall(D, 1, 2, 0) != 0)
            print_prefixed_error(D, "Error loading modal component script: ");
        else
        {
            const juce::Point<int> wanted(dialog_side(D, -2), dialog_side(D, -1));
            lua_pop(D, 2);
            if (pushCallback(D, "windowSizeChanged"))
            {
                lua_pushinteger(D, wanted.x);
                lua_pushinteger(D, wanted.y);
                // The size is set only here, so a script without a working windowSizeChanged does
                // not get a window.
                if (lua_pcall(D, 2, 0, 0) == 0)
                    size = wanted;
                else
                    print_prefixed_error(D, "Error calling windowSizeChanged: ");
            }
        }
    }
    lua_settop(D, 0);
    return size;
}

// "RETURNED_STRING" when the script set one, else what getDialogResult answers.
std::optional<std::string> dialog_result(LuaComponent& dialog)
{
    lua_State* D = dialog.getLuaState();
    if (D == nullptr)
        return std::nullopt;
    CriticalSectionScope scope(dialog.getGUILock());
    std::optional<std::string> result;
    // This entry is written by closeModalDialog in the dialog's own state and takes precedence
    // over getDialogResult.
    lua_getfield(D, LUA_REGISTRYINDEX, returnedStringKey);
    if (lua_type(D, -1) == LUA_TSTRING || lua_type(D, -1) == LUA_TNUMBER)
    {
        size_t size = 0;
        const char* text = lua_tolstring(D, -1, &size);
        // The characters belong to Lua and are only sure to last while the value is on the stack,
        // so they are copied before the stack is cleared.
        result = std::string(text, size);
    }
    else if (pushCallback(D, "getDialogResult") && lua_pcall(D, 0, 1, 0) == 0 &&
             (lua_type(D, -1) == LUA_TSTRING || lua_type(D, -1) == LUA_TNUMBER))
    {
        size_t size = 0;
        const char* text = lua_tolstring(D, -1, &size);
        result = std::string(text, size);
    }
    // This also discards the error value of a failed getDialogResult; the result then stays empty
    // and the caller receives nil.
    lua_settop(D, 0);
    return result;
}

// Shows the dialog's window over the caller until the dialog ends. Without a window manager nothing may tell
// the caller to paint what the window covered once it goes: the caller repaints itself.
void show_dialog_window(LuaComponent& caller, LuaComponent& dialog, juce::Point<int> size)
{
    {
        TempDialogWindow window;
        // The window does not own the dialog component, which belongs to run_dialog and is still
        // needed for reading the result.
        window.setContentNonOwned(&dialog, true);
        window.setContentComponentSize(size.x, size.y);
        dialog.setWantsKeyboardFocus(true);
        dialog.setVisible(true);
        // Centring uses the window's outer size, so it has to follow the sizing of the content.
        window.centreAroundComponent(&caller, window.getWidth(), window.getHeight());
        window.setVisible(true);
        // The caller holds a pointer to a window on this stack frame, so it is reset as soon as
        // the loop returns.
        caller.setModalDialog(&window);
        // Blocks here until closeModalDialog ends the modal state or the window is hidden.
        window.runModalLoop();
        caller.setModalDialog(nullptr);
        // The window would delete a content it still holds.
        window.clearContentComponent();
    }
    caller.repaint();
}

std::optional<std::string> run_dialog(LuaComponent& caller, const std::string& script,
                                      const std::string& argument)
{
    // The 100 by 100 size is provisional; the window applies the size from start_dialog before it
    // is shown.
    auto dialog = std::make_unique<LuaComponent>(caller.supportScriptPath(), caller.prelude(), script.c_str(),
                                                 100, 100);
    const std::optional<juce::Point<int>> size = start_dialog(*dialog, argument);
    std::optional<std::string> result;
    if (size)
    {
        show_dialog_window(caller, *dialog, *size);
        result = dialog_result(*dialog);
    }
    // The result is a separate copy by now, so the dialog and its Lua state can go.
    dialog.reset();
    return result;
}

int show_modal_dialog(lua_State* L)
{
    LuaComponent* caller = getGUIOfLuaState(L);
    size_t scriptSize = 0, argumentSize = 0;
    // Argument checks may raise a Lua error, so they come before any std::string is built.
    const char* script = luaL_checklstring(L, 1, &scriptSize);
    const char* argument = luaL_optlstring(L, 2, "", &argumentSize);
    // No Lua error may unwind through the C++ objects of the dialog: its result is pushed afterwards.
    const std::optional<std::string> result =
        run_dialog(*caller, std::string(script, scriptSize), std::string(argument, argumentSize));
    if (result)
        lua_pushlstring(L, result->data(), result->size());
    else
        lua_pushnil(L);
    return 1;
}

// Stores an optional result string, then ends the modal loop. Without an argument nothing is
// stored, so dialog_result turns to getDialogResult unless an earlier call left a string.
int close_modal_dialog(lua_State* L)
{
    LuaComponent* component = getGUIOfLuaState(L);
    if (!lua_isnoneornil(L, 1))
    {
        luaL_checkstring(L, 1);
        lua_pushvalue(L, 1);
        lua_tostring(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, returnedStringKey);
    }
    if (auto* window = component->findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState(0);
    return 0;
}

// Resized around its centre and kept inside the work area of its monitor.
void resize_dialog(juce::DialogWindow& window, int width, int height)
{
    const juce::Component* content = window.getContentComponent();
    // Measured before the resize, while the content still has its old size. Growing from 300 to
    // 400 gives (300 - 400) / 2 = -50, which moves the window 50 to the left and keeps its centre.
    const int dx = ((content != nullptr ? content->getWidth() : 0) - width) / 2;
    const int dy = ((content != nullptr ? content->getHeight() : 0) - height) / 2;
    window.setContentComponentSize(width, height);
    int x = window.getX() + dx;
    int y = window.getY() + dy;
    const juce::Displays::Display* display =
        juce::Desktop::getInstance().getDisplays().getDisplayForRect(window.getScreenBounds());
    // Without a matching display the centred position is used as it is.
    if (display != nullptr)
    {
        const juce::Rectangle<int> area = display->userArea;
        // With a right edge of 1920, a window at 1700 that is 400 wide overshoots by 180 and moves
        // to 1520.
        if (x + window.getWidth() > area.getRight())
            x -= x + window.getWidth() - area.getRight();
        if (y + window.getHeight() > area.getBottom())
            y -= y + window.getHeight() - area.getBottom();
        // The left and top limits are applied last, so a window larger than the work area keeps
        // its top-left corner visible.
        x = std::max(x, area.getX());
        y = std::max(y, area.getY());
    }
    window.setTopLeftPosition(x, y);
}

// The script's windowSizeChanged must exist and succeed before the window itself changes;
// otherwise size and colour stay as they were.
int set_window_size(lua_State* L)
{
    LuaComponent* component = getGUIOfLuaState(L);
    auto* window = component->findParentComponentOfClass<juce::DialogWindow>();
    if (window == nullptr)
        return 0;
    luaL_checknumber(L, 1);
    luaL_checknumber(L, 2);
    const int width = std::clamp(toLuaInt(L, 1), 0, maxDialogSide);
    const int height = std::clamp(toLuaInt(L, 2), 0, maxDialogSide);
    lua_Integer colour[4];
    // A missing component becomes -1, and the background changes only when all four are zero or
    // more.
    for (int k = 0; k < 4; ++k)
        colour[k] = luaL_optinteger(L, 3 + k, -1);
    if (!pushCallback(L, "windowSizeChanged"))
        return 0;
    lua_pushinteger(L, width);
    lua_pushinteger(L, height);
    if (lua_pcall(L, 2, 0, 0) != 0)
    {
        print_prefixed_error(L, "Error calling windowSizeChanged: ");
        return 0;
    }
    if (colour[0] >= 0 && colour[1] >= 0 && colour[2] >= 0 && colour[3] >= 0)
        window->setBackgroundColour(
            juce::Colour(static_cast<uint8_t>(colour[0] & 0xFF), static_cast<uint8_t>(colour[1] & 0xFF),
                         static_cast<uint8_t>(colour[2] & 0xFF), static_cast<uint8_t>(colour[3] & 0xFF)));
    resize_dialog(*window, width, height);
    return 0;
}

// Works only inside a dialog and while the component has a current mouse event; otherwise it does
// nothing.
int start_dragging_window(lua_State* L)
{
    LuaComponent* component = getGUIOfLuaState(L);
    auto* window = component->findParentComponentOfClass<TempDialogWindow>();
    const juce::MouseEvent* event = component->currentMouseEvent();
    if (window == nullptr || event == nullptr)
        return 0;
    // The window's own drag starts as if the press had been on it.
    static_cast<juce::Component*>(window)->mouseDown(event->getEventRelativeTo(window));
    // The component keeps the window so that it can carry on the drag begun by the press above.
    component->setDraggedWindow(window);
    return 0;
}

const luaL_Reg dialogFunctions[] = {
    {"setWindowSize", set_window_size},
    {"showModalDialog", show_modal_dialog},
    {"closeModalDialog", close_modal_dialog},
    {"startDraggingWindow", start_dragging_window},
    {nullptr, nullptr},
};

const luaL_Reg guiFunctions[] = {
    {"showModalDialog", show_modal_dialog},
    {nullptr, nullptr},
};
} // namespace

// Escape does not trigger the close button, and the window goes on the desktop at once but stays
// hidden until made visible. White is the background until setWindowSize supplies a colour.
TempDialogWindow::TempDialogWindow() : juce::DialogWindow(juce::String(), juce::Colours::white, false, true)
{
    setTitleBarHeight(0);
    setDropShadowEnabled(true);
    setResizable(false, false);
    setAlwaysOnTop(true);
}

void openModalDialogs(lua_State* L)
{
    luaL_register(L, nullptr, dialogFunctions);
}

extern "C" int luaopen_gui(lua_State* L)
{
    // Given a name, luaL_register creates or reuses the global table and leaves it on the stack,
    // where it becomes the value returned to the loader.
    luaL_register(L, "gui", guiFunctions);
    return 1;
}
