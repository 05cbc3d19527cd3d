/*
 * Runs the Lua side of an editor window: it makes a Lua state, starts the scripts in it and turns
 * window events into calls of script hooks. For an event, the hook and its arguments are pushed on
 * the Lua stack under guiLock_ and run in a protected call, so that a script error comes back as a
 * status. Painting also hands the list that `onPaint` answers to the drawing code. The timer
 * repaints text an earlier paint left out, returns the cursor after an unbounded drag and runs the
 * due `onTimer` rounds. A deferred destruction is the last act of a mouse-up.
 */
#include "ui/lua_component.h"

#include <lua.hpp>

#include <cmath>
#include <cstdio>
#include <tuple>

#include "platform/locks.h"
#include "scripting/controller/gui_lua_libraries.h"
#include "scripting/lua_host/lua_call.h"
#include "scripting/lua_host/lua_state.h"
#include "ui/freetype_look_and_feel.h"
#include "ui/gui_framework.h"
#include "ui/lua_component_drawing.h"
#include "ui/lua_text_field.h"
#include "ui/platform_gui.h"
#include "ui/problem_notice.h"

namespace
{
// A size a script asks for is held to this: no screen is larger.
constexpr int maxScriptSize = 16384;

// The hook's error, with a line end, on standard output; pops it.
void print_hook_error(lua_State* L)
{
    // Expects the error value on top of the stack. One that is neither a string nor a number gives
    // null here and prints as an empty line.
    const char* message = lua_tostring(L, -1);
    std::printf("%s\n", message ? message : "");
    std::fflush(stdout);
    lua_pop(L, 1);
}

// Has the form of a Lua C function so that the constructor can run it through lua_cpcall: an error
// raised while the library opens then becomes a status instead of a panic that ends the process.
int open_platform_gui(lua_State* L)
{
    openPlatformGUI(L);
    return 0;
}

// Searches the table by key code. A key outside it, such as a letter, gives null, which keyPressed
// passes to the script as nil.
const char* key_name(const juce::KeyPress& key)
{
    struct Named
    {
        int code;
        const char* name;
    };
    static const Named names[] = {
        {juce::KeyPress::backspaceKey, "backspace"},
        {juce::KeyPress::deleteKey, "delete"},
        {juce::KeyPress::numberPadDelete, "delete"},
        {juce::KeyPress::downKey, "down"},
        {juce::KeyPress::endKey, "end"},
        {juce::KeyPress::escapeKey, "escape"},
        {juce::KeyPress::F1Key, "F1"},
        {juce::KeyPress::F2Key, "F2"},
        {juce::KeyPress::F3Key, "F3"},
        {juce::KeyPress::F4Key, "F4"},
        {juce::KeyPress::F5Key, "F5"},
        {juce::KeyPress::F6Key, "F6"},
        {juce::KeyPress::F7Key, "F7"},
        {juce::KeyPress::F8Key, "F8"},
        {juce::KeyPress::F9Key, "F9"},
        {juce::KeyPress::F10Key, "F10"},
        {juce::KeyPress::F11Key, "F11"},
        {juce::KeyPress::F12Key, "F12"},
        {juce::KeyPress::F13Key, "F13"},
        {juce::KeyPress::F14Key, "F14"},
        {juce::KeyPress::F15Key, "F15"},
        {juce::KeyPress::F16Key, "F16"},
        {juce::KeyPress::homeKey, "home"},
        {juce::KeyPress::insertKey, "insert"},
        {juce::KeyPress::leftKey, "left"},
        {juce::KeyPress::numberPad0, "numberPad0"},
        {juce::KeyPress::numberPad1, "numberPad1"},
        {juce::KeyPress::numberPad2, "numberPad2"},
        {juce::KeyPress::numberPad3, "numberPad3"},
        {juce::KeyPress::numberPad4, "numberPad4"},
        {juce::KeyPress::numberPad5, "numberPad5"},
        {juce::KeyPress::numberPad6, "numberPad6"},
        {juce::KeyPress::numberPad7, "numberPad7"},
        {juce::KeyPress::numberPad8, "numberPad8"},
        {juce::KeyPress::numberPad9, "numberPad9"},
        {juce::KeyPress::numberPadAdd, "numberPadAdd"},
        {juce::KeyPress::numberPadDecimalPoint, "numberPadDecimalPoint"},
        {juce::KeyPress::numberPadDivide, "numberPadDivide"},
        {juce::KeyPress::numberPadEquals, "numberPadEquals"},
        {juce::KeyPress::numberPadMultiply, "numberPadMultiply"},
        {juce::KeyPress::numberPadSeparator, "numberPadSeparator"},
        {juce::KeyPress::numberPadSubtract, "numberPadSubtract"},
        {juce::KeyPress::pageDownKey, "pageDown"},
        {juce::KeyPress::pageUpKey, "pageUp"},
        {juce::KeyPress::returnKey, "return"},
        {juce::KeyPress::rightKey, "right"},
        {juce::KeyPress::spaceKey, "space"},
        {juce::KeyPress::tabKey, "tab"},
        {juce::KeyPress::upKey, "up"},
    };
    for (const Named& named : names)
        if (key.getKeyCode() == named.code)
            return named.name;
    return nullptr;
}

// A size the script answered: a whole number above 0 within the limit, else `fallback`.
int script_size(lua_State* L, int index, int fallback)
{
    const int size = toLuaInt(L, index);
    // With a fallback of 200, an answer of 20000 becomes 16384, while 0 or -5 becomes 200.
    return size > 0 ? std::min(size, maxScriptSize) : fallback;
}
} // namespace

bool LuaComponent::TextImageKey::operator<(const TextImageKey& other) const
{
    // Compares member by member in this order, the font by its address: two font objects that look
    // the same still have separate entries.
    return std::tie(key, width, lineHeight, justification, font, boldOffset) <
           std::tie(other.key, other.width, other.lineHeight, other.justification, other.font,
                    other.boldOffset);
}

LuaComponent::LuaComponent(const char* supportScriptPath, const char* prelude, const char* startChunk,
                           int width, int height)
    : guiLock_(critical_section_new()), self_(this)
{
    if (supportScriptPath != nullptr)
        supportScriptPath_ = supportScriptPath;
    // Remembered apart from the text, so that prelude() can tell an empty prelude from none.
    hasPrelude_ = prelude != nullptr;
    if (prelude != nullptr)
        prelude_ = prelude;
    // Comes before the state is made: setSize calls resized(), which already takes guiLock_ but
    // finds no state and so calls no hook.
    setSize(width > 0 ? width : fallbackSize, height > 0 ? height : fallbackSize);
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
    luaState_ = newLuaStateWithOwner(this);
    if (luaState_ != nullptr)
    {
        CriticalSectionScope scope(guiLock_);
        // A failure leaves just its error value on the stack; it is dropped and the start goes on
        // without the library.
        if (lua_cpcall(luaState_, open_platform_gui, nullptr) != 0)
            lua_pop(luaState_, 1);
        setUpLuaEnvironment(luaState_, supportScriptPath, prelude);
        if (startChunk != nullptr)
            runLuaStartupStep(luaState_, startChunk);
        lua_settop(luaState_, 0);
        // One missing side is enough to ask for both. With width 0 and height 300, a script that
        // answers 640 and 480 gets 640 by 480; the 300 stays only if its second answer is not
        // above 0.
        if (width == 0 || height == 0)
            askDefaultSize(width, height);
    }
    // The clock is read here, after the scripts have run, so the schedule begins at the end of the
    // start and not at its beginning.
    timerSchedule_.restart(now());
    startTimer(timerPeriodMs);
}

LuaComponent::~LuaComponent()
{
    // No tick may reach the hooks while the state is being taken down.
    stopTimer();
    {
        CriticalSectionScope scope(guiLock_);
        // The field ends before `willClose` and while the state is still open, because ending it
        // calls a script hook. The text counts as accepted, not cancelled, and no key is passed
        // on.
        endTextField(false, false);
        // A stored deferredDestroy_ means the destruction was put off earlier; the script then
        // gets no `willClose`.
        if (luaState_ != nullptr && !deferredDestroy_ && pushCallback(luaState_, "willClose") &&
            lua_pcall(luaState_, 0, 0, 0) != 0)
        {
            const char* message = lua_tostring(luaState_, -1);
            std::printf("Error calling callbacks.willClose: %s", message ? message : "");
            std::fflush(stdout);
        }
        closeLuaState(luaState_);
        // From here on, code that checks luaState_ sees that there is no script left to call.
        luaState_ = nullptr;
    }
    destroyTextField();
    // No timer tick will come to delete the retired field, so it goes now.
    deleteRetiredTextField();
    textImageCache_.clear();
    critical_section_free(guiLock_);
}

double LuaComponent::now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Asks for two results, so a hook that returns fewer has the rest filled with nil. An error is
// dropped without a message and the size set before stays.
void LuaComponent::askDefaultSize(int width, int height)
{
    lua_State* L = luaState_;
    if (!pushCallback(L, "getDefaultWindowSize"))
        return;
    if (lua_pcall(L, 0, 2, 0) != 0)
    {
        lua_pop(L, 1);
        return;
    }
    const int w = script_size(L, -2, width > 0 ? width : fallbackSize);
    const int h = script_size(L, -1, height > 0 ? height : fallbackSize);
    // The stack is emptied before setSize, which may call the `windowSizeChanged` hook through
    // resized(). The constructor still holds guiLock_ then, which works because the lock is
    // re-entrant.
    lua_pop(L, 2);
    setSize(w, h);
}

void LuaComponent::initEditorLua(QelParameterControllerInterface* parameterController,
                                 QelGUICommunicationInterface* guiEndpoint)
{
    if (luaState_ == nullptr)
        return;
    CriticalSectionScope scope(guiLock_);
    const int top = lua_gettop(luaState_);
    // The library is registered first, so that `initParameters` already finds it; the saved stack
    // top drops whatever either step leaves behind.
    registerControllerLibrary(luaState_, parameterController, guiEndpoint);
    callLuaTableFunction(luaState_, "initParameters", "callbacks", 0);
    lua_settop(luaState_, top);
}

// Only stores the function and asks the dialog's loop to end; mouseUp runs it later. Storing it
// also silences `willClose` in the destructor, so it must not be set for a component that goes on
// living.
void LuaComponent::deferDestruction(std::function<void()> destroy)
{
    deferredDestroy_ = std::move(destroy);
    if (modalDialog_ != nullptr)
        modalDialog_->exitModalState(0);
}

void LuaComponent::redrawArea(int x, int y, int width, int height)
{
    // Hooks run by lockGUI callers (the GUI listener) may come from another thread; repaints belong to the
    // message thread.
    const juce::MessageManager* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages != nullptr && !messages->isThisTheMessageThread())
    {
        juce::MessageManager::callAsync(
            [self = self_, x, y, width, height]
            {
                // By the time the message thread gets here the component may have been deleted;
                // the safe pointer then gives null and the request lapses.
                if (LuaComponent* component = self.getComponent())
                    component->redrawArea(x, y, width, height);
            });
        return;
    }
    repaint(x, y, width, height);
    if (owner_ != nullptr)
        owner_->invalidateHostArea(x, y, width, height);
}

void LuaComponent::redrawAll()
{
    redrawArea(0, 0, getWidth(), getHeight());
}

// Works only while a mouse hook runs, since callMouseCallback sets currentMouseEvent_ for just
// that time. The event's position is kept as the place to which returnCursor brings the cursor
// after the button is released.
void LuaComponent::enableUnboundedMouseDrag()
{
    if (currentMouseEvent_ == nullptr)
        return;
    // A return still waiting from an earlier drag would otherwise move the cursor at the next
    // tick, in the middle of this one.
    cursorRestorePending_ = false;
    cursorRestoreX_ = currentMouseEvent_->x;
    cursorRestoreY_ = currentMouseEvent_->y;
    currentMouseEvent_->source.enableUnboundedMouseMovement(true, false);
    unboundedDrag_ = true;
}

void LuaComponent::setScriptCursor(juce::MouseCursor::StandardCursorType cursor)
{
    // During an unbounded drag the request is dropped, not kept for later.
    if (!unboundedDrag_)
        juce::Desktop::getInstance().getMainMouseSource().showMouseCursor(juce::MouseCursor(cursor));
}

void LuaComponent::paint(juce::Graphics& g)
{
    if (luaState_ == nullptr)
        return;
    // The first window of the process may show while a helper still prepares the fonts its text needs, and
    // the typefaces of its first texts take longer to make than the rest of its picture: that rest is
    // painted at once, the text once the fonts are ready (the timer asks), and the host's thread never
    // waits for another's preparation.
    const bool withoutText = !textCanBeDrawnNow();
    // Stays set through later paints that do draw text, until timerCallback asks for a full
    // repaint: those paints may have covered only part of the window.
    textLeftOut_ = textLeftOut_ || withoutText;
    const PaintWithoutText textless(withoutText);
    CriticalSectionScope scope(guiLock_);
    lua_State* L = luaState_;
    const int top = lua_gettop(L);
    if (!pushCallback(L, "onPaint"))
        return;
    const juce::Rectangle<int> clip = g.getClipBounds();
    lua_pushinteger(L, clip.getX());
    lua_pushinteger(L, clip.getY());
    lua_pushinteger(L, clip.getWidth());
    lua_pushinteger(L, clip.getHeight());
    // The four numbers are the area to repaint; the one result is the list of drawing operations.
    if (lua_pcall(L, 4, 1, 0) != 0)
        print_hook_error(L);
    else
    {
        const std::string error = drawOperationsInPaint(L, -1, *this, g);
        if (!error.empty())
            std::printf("%s\n", error.c_str());
    }
    lua_settop(L, top);
    if (firstPaint_)
    {
        // Cleared before the rounds run and even when the hook failed. The first `onTimer` rounds
        // thus follow the first picture directly instead of waiting for the next tick.
        firstPaint_ = false;
        runTimerRounds();
    }
}

void LuaComponent::paintAhead()
{
    if (luaState_ == nullptr || getPeer() != nullptr || getWidth() <= 0 || getHeight() <= 0 ||
        !fontsReadyWithoutWaiting())
        return;
    juce::Image unseen(juce::Image::RGB, getWidth(), getHeight(), false);
    juce::Graphics g(unseen);
    // An ordinary paint, so `onPaint` runs and firstPaint_ is cleared. The later first paint in a
    // window is then no longer held back by the typeface test in textCanBeDrawnNow.
    paint(g);
}

void LuaComponent::setTicking(bool ticking)
{
    if (!ticking)
        stopTimer();
    else if (!isTimerRunning())
        startTimer(timerPeriodMs);
}

void LuaComponent::showProblem(const juce::String& text)
{
    // A second call replaces the earlier notice, which is deleted here.
    problemNotice_ = std::make_unique<ProblemNotice>(text);
    addAndMakeVisible(*problemNotice_);
    problemNotice_->setBounds(getLocalBounds());
}

void LuaComponent::resized()
{
    if (problemNotice_)
        problemNotice_->setBounds(getLocalBounds());
    CriticalSectionScope scope(guiLock_);
    if (luaState_ == nullptr || !pushCallback(luaState_, "windowSizeChanged"))
        return;
    lua_pushinteger(luaState_, getWidth());
    lua_pushinteger(luaState_, getHeight());
    lua_pcall(luaState_, 2, 1, 0);
    // One value is on the stack either way, the hook's result or the error, so one pop serves
    // both. An error here is not printed.
    lua_pop(luaState_, 1);
}

// The hook gets x and y, then for a button its number and the click count, or for the wheel dx and
// dy, and last four modifier flags: six arguments for a move, eight otherwise. The fourth flag
// repeats Ctrl.
void LuaComponent::callMouseCallback(const juce::MouseEvent& event, const char* hook, MouseKind kind,
                                     float dx, float dy)
{
    lua_State* L = luaState_;
    if (L == nullptr)
        return;
    // The pointer is valid for this call alone, so it is cleared again at the end.
    currentMouseEvent_ = &event;
    const bool left = event.mods.isLeftButtonDown();
    const bool right = event.mods.isRightButtonDown();
    // A press or release of another button, such as the middle one, is not told to the script. On
    // a release the framework's modifiers still show the button let go.
    if (kind != MouseKind::button || left || right)
    {
        CriticalSectionScope scope(guiLock_);
        if (pushCallback(L, hook))
        {
            lua_pushinteger(L, event.x);
            lua_pushinteger(L, event.y);
            int arguments = 6;
            if (kind == MouseKind::button)
            {
                // With both buttons down the right one wins and the script gets 2.
                lua_pushinteger(L, right ? 2 : 1);
                lua_pushinteger(L, event.getNumberOfClicks());
                arguments = 8;
            }
            else if (kind == MouseKind::wheel)
            {
                lua_pushnumber(L, dx);
                lua_pushnumber(L, dy);
                arguments = 8;
            }
            lua_pushboolean(L, event.mods.isShiftDown());
            lua_pushboolean(L, event.mods.isCtrlDown());
            lua_pushboolean(L, event.mods.isAltDown());
            lua_pushboolean(L, event.mods.isCtrlDown());
            if (lua_pcall(L, arguments, 4, 0) == 0)
                lua_pop(L, 4);
            else
                print_hook_error(L);
        }
    }
    currentMouseEvent_ = nullptr;
}

void LuaComponent::mouseMove(const juce::MouseEvent& event)
{
    callMouseCallback(event, "onMouseMove", MouseKind::move, 0.0f, 0.0f);
}

void LuaComponent::mouseDown(const juce::MouseEvent& event)
{
    callMouseCallback(event, "onMouseDown", MouseKind::button, 0.0f, 0.0f);
}

void LuaComponent::mouseDrag(const juce::MouseEvent& event)
{
    if (draggedWindow_ != nullptr)
    {
        // The window expects positions in its own coordinates, so the event is converted. The
        // script gets no `onMouseDrag` meanwhile.
        draggedWindow_->mouseDrag(event.getEventRelativeTo(draggedWindow_));
        return;
    }
    callMouseCallback(event, "onMouseDrag", MouseKind::move, 0.0f, 0.0f);
}

void LuaComponent::mouseUp(const juce::MouseEvent& event)
{
    // Cleared before the hook, so that `onMouseUp` can already set a cursor again.
    unboundedDrag_ = false;
    if (draggedWindow_ != nullptr)
    {
        draggedWindow_->mouseUp(event.getEventRelativeTo(draggedWindow_));
        draggedWindow_ = nullptr;
    }
    callMouseCallback(event, "onMouseUp", MouseKind::button, 0.0f, 0.0f);
    if (cursorRestoreX_ >= 0 && cursorRestoreY_ >= 0)
        cursorRestorePending_ = true;
    if (deferredDestroy_)
    {
        // Kept in place while it runs, so that the destructor knows the script is not to be told.
        const std::function<void()> destroy = deferredDestroy_;
        // This may delete the component, so nothing after it may touch a member. The local copy
        // keeps the function alive while the member is destroyed with its owner.
        destroy();
    }
}

void LuaComponent::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // A delta of 0.5 reaches the script as 64.
    callMouseCallback(event, "onMouseWheel", MouseKind::wheel, wheel.deltaX * wheelFactor_,
                      wheel.deltaY * wheelFactor_);
}

// The hook gets the typed character, the key's name and four modifier flags; a plain letter a
// gives "a" and nil. False lets the key travel on, which happens with a problem shown, no hook, a
// hook error, or an answer of nil or false.
bool LuaComponent::keyPressed(const juce::KeyPress& key)
{
    lua_State* L = luaState_;
    CriticalSectionScope scope(guiLock_);
    if (L == nullptr || problemNotice_ || !pushCallback(L, "onKeyPressed"))
        return false;
    const juce::juce_wchar character = key.getTextCharacter();
    if (character != 0)
        lua_pushstring(L, juce::String::charToString(character).toRawUTF8());
    else
        lua_pushnil(L);
    if (const char* name = key_name(key))
        lua_pushstring(L, name);
    else
        lua_pushnil(L);
    const juce::ModifierKeys mods = key.getModifiers();
    lua_pushboolean(L, mods.isShiftDown());
    lua_pushboolean(L, mods.isCtrlDown());
    lua_pushboolean(L, mods.isAltDown());
    lua_pushboolean(L, mods.isCtrlDown());
    bool consumed = false;
    if (lua_pcall(L, 6, 1, 0) == 0)
    {
        consumed = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
    }
    else
        print_hook_error(L);
    return consumed;
}

void LuaComponent::returnCursor()
{
    // A component outside any window has no cursor over it to bring back.
    if (getPeer() != nullptr)
        juce::Desktop::setMousePosition(getScreenPosition() +
                                        juce::Point<int>(cursorRestoreX_, cursorRestoreY_));
    // Reset even when there was no window, so that the timer does not try again.
    cursorRestoreX_ = -1;
    cursorRestoreY_ = -1;
    cursorRestorePending_ = false;
}

bool LuaComponent::fontsReadyWithoutWaiting()
{
    if (auto* fonts = dynamic_cast<FreetypeLookAndFeel*>(&getLookAndFeel()))
        return fonts->fontsReadyWithoutWaiting();
    return !juceFontListBusy();
}

// Holds text back from a window's first paint while no typeface exists. That paint clears
// firstPaint_, so the repaint asked for by the timer passes this test and makes the typefaces
// then.
bool LuaComponent::textCanBeDrawnNow()
{
    auto* fonts = dynamic_cast<FreetypeLookAndFeel*>(&getLookAndFeel());
    if (fonts != nullptr && firstPaint_ && getPeer() != nullptr && !fonts->hasMadeTypefaces())
        return false;
    return fontsReadyWithoutWaiting();
}

void LuaComponent::timerCallback()
{
    if (luaState_ != nullptr && textLeftOut_ && fontsReadyWithoutWaiting())
    {
        // Cleared before the repaint is asked for; if that paint must leave text out too, it sets
        // the flag again and a later tick retries.
        textLeftOut_ = false;
        redrawAll();
    }
    runTimerRounds();
}

void LuaComponent::runTimerRounds()
{
    deleteRetiredTextField();
    if (luaState_ == nullptr)
        return;
    if (cursorRestorePending_ && cursorRestoreX_ >= 0 && cursorRestoreY_ >= 0)
        returnCursor();
    const int rounds = timerSchedule_.roundsDue(now(), modalDialog_ != nullptr);
    for (int round = 0; round < rounds; ++round)
    {
        // Taken anew for each round, so that on a timer tick another thread can use the state
        // between two rounds.
        CriticalSectionScope scope(guiLock_);
        // Looked up in each round, because a round may itself remove or replace the hook. A round
        // that fails is printed and the next one still runs.
        if (!pushCallback(luaState_, "onTimer"))
            break;
        if (lua_pcall(luaState_, 0, 0, 0) != 0)
            print_hook_error(luaState_);
    }
}

LuaComponent* getGUIOfLuaState(lua_State* L)
{
    void* owner = getLuaStateOwner(L);
    // luaL_error does not return, so the cast below is reached only with an owner.
    if (owner == nullptr)
        luaL_error(L, "No GUI is associated to this Lua state.");
    // Matches the constructor, which registers `this` as a LuaComponent. With several base
    // classes, registering a base pointer instead could give a different address and break this
    // cast.
    return static_cast<LuaComponent*>(owner);
}
