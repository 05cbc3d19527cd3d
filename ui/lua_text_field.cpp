/*
 * Gives GUI scripts a native text editor laid over their own drawing and carries its events back
 * to them. Showing a field stores its owner, callbacks table and flags in the Lua registry, then
 * configures a fresh editor made by the component; a listener turns editor events into calls of
 * the hooks in that table. Ending a field runs its endEdit hook before destroying it, while
 * cancelling destroys it without the hook. Hooks may open or end fields themselves, so code that
 * runs after a hook checks whether its field is still the current one. Removed editors and
 * listeners are parked rather than deleted, because removal can happen inside one of their own
 * callbacks.
 */
#include "ui/lua_text_field.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/locks.h"
#include "ui/lua_component.h"
#include "ui/lua_font.h"
#include "ui/platform_gui.h"

namespace
{
const char ownerKey[] = "platformGUI_textFieldOwner";
const char callbacksKey[] = "platformGUI_textFieldCallbacks";
const char flagsKey[] = "platformGUI_textFieldFlags";
constexpr int maxFieldSide = 16384;

// The registry entry's field `hook` pushed when it is a function; nothing pushed otherwise.
bool push_field_hook(lua_State* L, const char* hook)
{
    lua_getfield(L, LUA_REGISTRYINDEX, callbacksKey);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        return false;
    }
    lua_getfield(L, -1, hook);
    // Taking the table out from under the hook leaves one new stack slot on success; both failure
    // paths restore the old height.
    lua_remove(L, -2);
    if (lua_isfunction(L, -1))
        return true;
    lua_pop(L, 1);
    return false;
}

// A colour given as 0xRRGGBBAA.
juce::Colour colour_from_rgba(lua_State* L, int index)
{
    const double number = std::trunc(luaL_checknumber(L, index));
    // fmod keeps the value within 32 bits before the integer cast, and a NaN or infinity becomes
    // 0. A negative number wraps, so -1 gives 0xFFFFFFFF.
    const auto rgba = static_cast<uint32_t>(
        static_cast<int64_t>(std::isfinite(number) ? std::fmod(number, 4294967296.0) : 0.0));
    // The framework wants alpha in the top byte: 0xFF8040C0 splits into 0xC0000000 and 0x00FF8040,
    // which join as 0xC0FF8040.
    return juce::Colour((rgba << 24) | (rgba >> 8));
}

// An optional whole-number argument held to a range every text position and flag word fits in.
int optional_int(lua_State* L, int index, int fallback)
{
    // An absent or nil argument takes the fallback, while a value that is not a number raises a
    // Lua error.
    const lua_Integer value = luaL_optinteger(L, index, fallback);
    return static_cast<int>(std::clamp<lua_Integer>(value, -(1 << 30), 1 << 30));
}

// Null when no field is open; each caller below tests for that before using the result.
TabAwareTextEditor* field_of(lua_State* L)
{
    return getGUIOfLuaState(L)->textField();
}

// Arguments are x, y, width, height, owner, text, callbacks table, then optional flags and maximum
// length. With fewer than seven the call does nothing, and an open field stays open.
int show_text_field(lua_State* L)
{
    LuaComponent* component = getGUIOfLuaState(L);
    if (lua_gettop(L) < 7)
    {
        lua_settop(L, 0);
        return 0;
    }
    // No field is larger than a screen.
    const int x = toLuaInt(L, 1), y = toLuaInt(L, 2);
    const int width = std::clamp(toLuaInt(L, 3), 0, maxFieldSide);
    const int height = std::clamp(toLuaInt(L, 4), 0, maxFieldSide);
    // These two reads can raise a Lua error, so they come before the juce::String is built and
    // before the old field is replaced.
    const int flags = optional_int(L, 8, 0);
    const int maxLength = std::max(optional_int(L, 9, 0), 0);
    const int textType = lua_type(L, 6);
    const bool hasText = textType == LUA_TSTRING || textType == LUA_TNUMBER;
    size_t textSize = 0;
    // The text is copied here because createTextField may run the old field's endEdit hook, which
    // is script code.
    const char* text = hasText ? lua_tolstring(L, 6, &textSize) : "";
    const juce::String content = juce::String::fromUTF8(text, static_cast<int>(textSize));

    // This must precede the registry writes below: ending the old field still needs the old
    // callbacks and flags, and destroying it sets the owner to nil, which would wipe out the new
    // one.
    TabAwareTextEditor& field = component->createTextField();
    lua_pushvalue(L, 5);
    lua_setfield(L, LUA_REGISTRYINDEX, ownerKey);
    lua_pushvalue(L, 7);
    lua_setfield(L, LUA_REGISTRYINDEX, callbacksKey);
    lua_pushinteger(L, flags);
    lua_setfield(L, LUA_REGISTRYINDEX, flagsKey);

    const bool multiLine = (flags & textFieldMultiLine) != 0;
    field.setMultiLine(multiLine, multiLine);
    // In a multi-line field Return inserts a line break and does not reach
    // textEditorReturnKeyPressed, so it does not end the edit.
    field.setReturnKeyStartsNewLine(multiLine);
    // A maximum length of 0 means no limit; negative values were raised to 0 above.
    field.setInputRestrictions(maxLength, juce::String());
    field.setBounds(x - 1, y, multiLine ? width + 4 : width, height);
    // No change message is sent, so the script gets no textChanged call for text it supplied
    // itself.
    if (hasText)
        field.setText(content, false);
    if ((flags & textFieldSelectAll) != 0)
        field.setHighlightedRegion({0, field.getTotalNumChars()});
    field.setReadOnly((flags & textFieldReadOnly) != 0);
    field.setVisible(true);
    // The framework gives focus only to a component that is showing, so the field has to be made
    // visible first.
    field.grabKeyboardFocus();
    lua_settop(L, 0);
    return 0;
}

// Ends the edit as accepted: endEdit receives the text, and no key is passed on to the component.
int stop_text_field(lua_State* L)
{
    getGUIOfLuaState(L)->endTextField(false, false);
    return 0;
}

// Drops the field without running endEdit, so the script is not told of the text.
int cancel_text_field(lua_State* L)
{
    getGUIOfLuaState(L)->destroyTextField();
    return 0;
}

int get_text_field_owner(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, ownerKey);
    return 1;
}

// Returns no value when no field is open, which lets a script tell that from an empty field.
int get_text_field_text(lua_State* L)
{
    TabAwareTextEditor* field = field_of(L);
    if (field == nullptr)
        return 0;
    // The temporary String lives until this statement ends, and lua_pushstring makes its own copy
    // of the characters.
    lua_pushstring(L, field->getText().toRawUTF8());
    return 1;
}

// Reads only arguments 5 and 6, the font and an optional height; a missing, zero, negative or
// non-finite height keeps the font's own.
int set_text_field_font(lua_State* L)
{
    LuaComponent* component = getGUIOfLuaState(L);
    const juce::Font* font = checkLuaFont(L, 5);
    const double height = luaL_optnumber(L, 6, 0.0);
    TabAwareTextEditor* field = component->textField();
    if (field != nullptr && font != nullptr)
    {
        juce::Font chosen = *font;
        if (height > 0.0 && std::isfinite(height))
            chosen.setHeight(static_cast<float>(height));
        // The second argument makes this the font for text typed later as well.
        field->applyFontToAllText(chosen, true);
        // A new font changes the text's measurements without changing the text, so the change path
        // is run by hand to report the new size. It calls the textChanged hook too.
        component->handleTextChange();
    }
    lua_settop(L, 0);
    return 0;
}

int set_text_field_colors(lua_State* L)
{
    TabAwareTextEditor* field = field_of(L);
    // Both colours are read before the null test, so a wrong argument raises an error even when no
    // field is open.
    const juce::Colour selection = colour_from_rgba(L, 1);
    const juce::Colour caret = colour_from_rgba(L, 2);
    if (field != nullptr)
    {
        field->setColour(juce::TextEditor::highlightColourId, selection);
        field->setColour(juce::CaretComponent::caretColourId, caret);
    }
    return 0;
}

// Scrolls multi-line fields only. When the position changes, the view moves its content, and the
// listener reports that back through visibleAreaChanged.
int set_text_field_origin(lua_State* L)
{
    TabAwareTextEditor* field = field_of(L);
    const int x = toLuaInt(L, 1), y = toLuaInt(L, 2);
    if (field != nullptr && field->isMultiLine())
        if (juce::Viewport* view = field->scrollingView())
            view->setViewPosition(x, y);
    return 0;
}

// The position is the laid-out text's own: the field's indent, border and scrolling are put back before
// the framework takes them off again.
int move_text_field_caret(lua_State* L)
{
    TabAwareTextEditor* field = field_of(L);
    const int x = toLuaInt(L, 1), y = toLuaInt(L, 2);
    if (field == nullptr)
        return 0;
    juce::Point<int> scroll;
    if (const juce::Viewport* view = field->scrollingView())
        scroll = view->getViewPosition();
    // With an indent of 0, a border of 1 and a scroll of 30, a text x of 50 is passed as 50 + 0 +
    // 1 - 30 = 21.
    const juce::BorderSize<int> border = field->getBorder();
    field->setCaretPosition(field->getTextIndexAt(x + field->getLeftIndent() + border.getLeft() - scroll.x,
                                                  y + field->getTopIndent() + border.getTop() - scroll.y));
    return 0;
}

int select_all_text_field(lua_State* L)
{
    TabAwareTextEditor* field = field_of(L);
    if (field != nullptr)
        field->setHighlightedRegion({0, field->getTotalNumChars()});
    lua_settop(L, 0);
    return 0;
}

// Returns selection start, selection end and caret, in the order restore_text_field_edit_state
// takes them; returns nothing when no field is open.
int save_text_field_edit_state(lua_State* L)
{
    TabAwareTextEditor* field = field_of(L);
    if (field == nullptr)
        return 0;
    const juce::Range<int> selection = field->getHighlightedRegion();
    lua_pushinteger(L, selection.getStart());
    lua_pushinteger(L, selection.getEnd());
    lua_pushinteger(L, field->getCaretPosition());
    return 3;
}

int restore_text_field_edit_state(lua_State* L)
{
    TabAwareTextEditor* field = field_of(L);
    const int start = optional_int(L, 1, 0);
    // An end before the start collapses onto it: 5 and 2 become 5 and 5, an empty range that
    // selects nothing.
    const int end = std::max(optional_int(L, 2, 0), start);
    const int caret = optional_int(L, 3, 0);
    if (field == nullptr)
        return 0;
    // Moving the caret clears the selection, so the range has to be put back after it.
    field->setCaretPosition(caret);
    if (end - start > 0)
        field->setHighlightedRegion({start, end});
    return 0;
}

int set_text_field_read_only(lua_State* L)
{
    TabAwareTextEditor* field = field_of(L);
    // A missing argument counts as false and makes the field editable.
    if (field != nullptr)
        field->setReadOnly(lua_toboolean(L, 1) != 0);
    return 0;
}

// The null pair marks the end of the table for luaL_register.
const luaL_Reg textFieldFunctions[] = {
    {"setTextFieldFont", set_text_field_font},
    {"setTextFieldOrigin", set_text_field_origin},
    {"moveTextFieldCaret", move_text_field_caret},
    {"showTextField", show_text_field},
    {"getTextFieldOwner", get_text_field_owner},
    {"stopTextField", stop_text_field},
    {"cancelTextField", cancel_text_field},
    {"setTextFieldColors", set_text_field_colors},
    {"selectAllTextField", select_all_text_field},
    {"saveTextFieldEditState", save_text_field_edit_state},
    {"restoreTextFieldEditState", restore_text_field_edit_state},
    {"setTextFieldReadOnly", set_text_field_read_only},
    {"getTextFieldText", get_text_field_text},
    {nullptr, nullptr},
};
} // namespace

bool TabAwareTextEditor::keyPressed(const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::tabKey && textFieldListener != nullptr)
    {
        textFieldListener->tabPressed(key.getModifiers().isShiftDown());
        // Reporting Tab as handled keeps the framework from using it to move the focus as well.
        return true;
    }
    return juce::TextEditor::keyPressed(key);
}

void TabAwareTextEditor::insertTextAtCaret(const juce::String& text)
{
    // A read-only or disabled field refuses the text here, so the script is not told of an
    // insertion that did not happen.
    if (isReadOnly() || !isEnabled())
        return;
    juce::TextEditor::insertTextAtCaret(text);
    // The base class reports changes through a posted message; this direct call tells the script
    // before the insertion returns.
    if (textFieldListener != nullptr)
        textFieldListener->textEditorTextChanged(*this);
}

// Takes the first child that is a Viewport, or null when there is none; callers handle both.
juce::Viewport* TabAwareTextEditor::scrollingView() const
{
    for (juce::Component* child : getChildren())
        if (auto* view = dynamic_cast<juce::Viewport*>(child))
            return view;
    return nullptr;
}

// Needs an editor whose scrolling view already exists, since the view and its content are looked
// up once, here.
LuaTextFieldListener::LuaTextFieldListener(LuaComponent& component, TabAwareTextEditor& editor)
    : component_(component), view_(editor.scrollingView())
{
    if (view_ != nullptr)
    {
        view_->addComponentListener(this);
        content_ = view_->getViewedComponent();
        if (content_ != nullptr)
            content_->addComponentListener(this);
    }
}

LuaTextFieldListener::~LuaTextFieldListener()
{
    // Both pointers are weak and turn null when their component is deleted, so a listener can
    // outlive its editor, as it does in deleteRetiredTextField.
    if (view_ != nullptr)
        view_->removeComponentListener(this);
    if (content_ != nullptr)
        content_->removeComponentListener(this);
}

void LuaTextFieldListener::textEditorTextChanged(juce::TextEditor&)
{
    component_.handleTextChange();
}

void LuaTextFieldListener::textEditorReturnKeyPressed(juce::TextEditor&)
{
    component_.endTextField(false, true);
}

// Escape ends the edit as cancelled, so endEdit receives nil in place of the text.
void LuaTextFieldListener::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    component_.endTextField(true, true);
}

// The field takes the focus back for as long as the registry holds an owner. destroyTextField
// clears the owner before removing the editor, or the loss of focus caused by the removal would be
// answered here.
void LuaTextFieldListener::textEditorFocusLost(juce::TextEditor& editor)
{
    if (component_.hasTextFieldOwner())
        editor.grabKeyboardFocus();
}

void LuaTextFieldListener::tabPressed(bool shift)
{
    component_.callTextFieldHook("tabPressed",
                                 [shift](lua_State* L)
                                 {
                                     lua_pushboolean(L, shift);
                                     return 1;
                                 });
}

void LuaTextFieldListener::visibleAreaChanged(int x, int y, int width, int height)
{
    component_.callTextFieldHook(
        "visibleAreaChanged",
        [=](lua_State* L)
        {
            lua_pushinteger(L, x);
            lua_pushinteger(L, y);
            lua_pushinteger(L, width);
            lua_pushinteger(L, height);
            return 4;
        },
        "Error calling visibleAreaChanged: ");
}

void LuaTextFieldListener::componentMovedOrResized(juce::Component&, bool, bool)
{
    // Told before the view updates its own record of the area: the content's place is the news.
    if (view_ == nullptr || content_ == nullptr)
        return;
    // Scrolled content sits at a negative offset: content at (0, -120) is reported as a visible
    // area starting at (0, 120).
    visibleAreaChanged(-content_->getX(), -content_->getY(), view_->getMaximumVisibleWidth(),
                       view_->getMaximumVisibleHeight());
}

// Replaces any open field with a hidden, unfilled one; the caller places, fills and shows it. The
// returned reference is owned by the component.
TabAwareTextEditor& LuaComponent::createTextField()
{
    if (textEditor_ != nullptr)
    {
        // True when the old field's endEdit hook is what asked for the new field. Its hook is
        // already running, so the field is only removed and endEdit is not called twice.
        if (textFieldEnding_ == textEditor_.get())
            destroyTextField();
        else
            endTextField(false, false);
    }
    // The old field's endEdit may itself have opened a field: that one is replaced.
    destroyTextField();
    textEditor_ = std::make_unique<TabAwareTextEditor>();
    TabAwareTextEditor& field = *textEditor_;
    field.setPopupMenuEnabled(true);
    for (const int id : {juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                         juce::TextEditor::focusedOutlineColourId, juce::TextEditor::shadowColourId,
                         juce::TextEditor::textColourId, juce::TextEditor::highlightedTextColourId})
        field.setColour(id, juce::Colour(0x00000000u));
    // Colours here are 0xAARRGGBB: the selection's alpha of 0x80 is about half, so text drawn
    // beneath shows through, while the caret is opaque. Both hold until setTextFieldColors
    // replaces them.
    field.setColour(juce::TextEditor::highlightColourId, juce::Colour(0x80c8c8c8u));
    field.setColour(juce::CaretComponent::caretColourId, juce::Colour(0xffc8c8c8u));
    field.setIndents(0, 0);
    field.setScrollbarsShown(false);
    field.setVisible(false);
    addChildComponent(field);
    field.toFront(false);
    // The listener is attached by two routes: the plain pointer serves Tab and inserted text, and
    // addListener serves the framework's own events.
    textFieldListener_ = std::make_unique<LuaTextFieldListener>(*this, field);
    field.textFieldListener = textFieldListener_.get();
    field.addListener(textFieldListener_.get());
    // The empty field's size is the starting point against which handleTextChange detects a
    // change.
    lastTextHeight_ = field.getTextHeight();
    lastTextWidth_ = field.getTextWidth();
    return field;
}

// Runs the endEdit hook with the text, or nil when cancelled, then optionally hands the ending key
// to the component, then destroys the field. Does nothing without a field or a Lua state.
void LuaComponent::endTextField(bool cancelled, bool passKey)
{
    TabAwareTextEditor* field = textEditor_.get();
    // A field already ending (its endEdit opened another) ends once.
    if (field == nullptr || luaState_ == nullptr || textFieldEnding_ == field)
        return;
    // The hook call and destroyTextField take the same lock again on this thread, so it has to be
    // re-entrant.
    CriticalSectionScope scope(guiLock_);
    lua_State* L = luaState_;
    const int top = lua_gettop(L);
    // Set before the hook runs, so that a stopTextField call inside endEdit returns at the guard
    // above.
    textFieldEnding_ = field;
    const juce::String text = field->getText();
    callTextFieldHook("endEdit",
                      [cancelled, &text](lua_State* state)
                      {
                          if (cancelled)
                              lua_pushnil(state);
                          else
                              lua_pushstring(state, text.toRawUTF8());
                          return 1;
                      });
    if (passKey)
    {
        lua_getfield(L, LUA_REGISTRYINDEX, flagsKey);
        // Flags of 10, select-all 2 plus pass-key 8, masked with 8 give 8, so the key goes on; a
        // missing flags entry passes nothing.
        const bool pass = lua_isnumber(L, -1) && (lua_tointeger(L, -1) & textFieldPassEndKey) != 0;
        lua_pop(L, 1);
        if (pass)
            keyPressed(juce::KeyPress(cancelled ? juce::KeyPress::escapeKey : juce::KeyPress::returnKey));
    }
    lua_settop(L, top);
    // The hook or the key handler may have removed this field or opened another, and a newer field
    // must survive. While the old editor sits in the retired list, a new one cannot share its
    // address.
    if (textEditor_.get() == field)
        destroyTextField();
    textFieldEnding_ = nullptr;
}

// Removes the field without calling endEdit. Calling it again is harmless, since both pointers are
// empty after the first time.
void LuaComponent::destroyTextField()
{
    if (textEditor_ != nullptr)
    {
        CriticalSectionScope scope(guiLock_);
        if (luaState_ != nullptr)
        {
            // The owner goes first, so that textEditorFocusLost does not grab the focus back
            // during the removal.
            lua_pushnil(luaState_);
            lua_setfield(luaState_, LUA_REGISTRYINDEX, ownerKey);
        }
        removeChildComponent(textEditor_.get());
        textEditor_->removeListener(textFieldListener_.get());
        textEditor_->textFieldListener = nullptr;
        // The editor may be running the very key handler that led here, as with Return, so it is
        // kept alive instead of being deleted under its own call.
        retiredTextEditors_.push_back(std::move(textEditor_));
    }
    if (textFieldListener_ != nullptr)
        retiredTextFieldListeners_.push_back(std::move(textFieldListener_));
}

// Call this only when no retired editor or listener has a method still on the call stack, because
// it deletes them.
void LuaComponent::deleteRetiredTextField()
{
    retiredTextEditors_.clear();
    retiredTextFieldListeners_.clear();
}

bool LuaComponent::hasTextFieldOwner()
{
    if (luaState_ == nullptr)
        return false;
    CriticalSectionScope scope(guiLock_);
    lua_getfield(luaState_, LUA_REGISTRYINDEX, ownerKey);
    const bool owned = !lua_isnil(luaState_, -1);
    lua_pop(luaState_, 1);
    return owned;
}

// Returns false only when the hook raised an error; a missing state, table or hook counts as
// success.
bool LuaComponent::callTextFieldHook(const char* hook, const std::function<int(lua_State*)>& pushArguments,
                                     const char* errorPrefix)
{
    if (luaState_ == nullptr)
        return true;
    CriticalSectionScope scope(guiLock_);
    lua_State* L = luaState_;
    const int top = lua_gettop(L);
    bool succeeded = true;
    // The arguments are pushed while lua_pcall's own arguments are evaluated, after the hook is on
    // the stack. pushArguments must return the number of values it pushed.
    if (push_field_hook(L, hook) && lua_pcall(L, pushArguments(L), 0, 0) != 0)
    {
        succeeded = false;
        if (errorPrefix != nullptr)
        {
            const char* message = lua_tostring(L, -1);
            std::printf("%s%s", errorPrefix, message ? message : "");
            std::fflush(stdout);
        }
    }
    // Drops an error message left by a failed call, whether or not it was printed.
    lua_settop(L, top);
    return succeeded;
}

// Calls textChanged first, then textSizeChanged if the measured size differs from the last one
// recorded. Without a callbacks table it returns before measuring.
void LuaComponent::handleTextChange()
{
    TabAwareTextEditor* field = textEditor_.get();
    if (field == nullptr || luaState_ == nullptr)
        return;
    CriticalSectionScope scope(guiLock_);
    lua_State* L = luaState_;
    lua_getfield(L, LUA_REGISTRYINDEX, callbacksKey);
    const bool hasCallbacks = lua_istable(L, -1);
    lua_pop(L, 1);
    if (!hasCallbacks)
        return;
    const juce::String text = field->getText();
    const bool changedOk = callTextFieldHook("textChanged",
                                             [&text](lua_State* state)
                                             {
                                                 lua_pushstring(state, text.toRawUTF8());
                                                 return 1;
                                             });
    // The hook may have ended the field.
    if (textEditor_.get() != field)
        return;
    const int width = field->getTextWidth();
    const float lineHeight = field->getFont().getHeight();
    // Rounds to whole lines: a text height of 52 at 17.5 per line is 2.97, so 3 lines, 52.5 in
    // all, reported as 53. The test avoids dividing by a zero line height.
    const double lines = lineHeight > 0.0f ? std::floor(field->getTextHeight() / lineHeight + 0.5) : 0.0;
    const int height = static_cast<int>(std::ceil(lines * lineHeight));
    // After a failed textChanged the size hook is skipped, yet the new size is still recorded
    // below.
    if ((height != lastTextHeight_ || width != lastTextWidth_) && changedOk)
        callTextFieldHook("textSizeChanged",
                          [width, height](lua_State* state)
                          {
                              lua_pushinteger(state, width);
                              lua_pushinteger(state, height);
                              return 2;
                          });
    lastTextWidth_ = width;
    lastTextHeight_ = height;
}

void openTextFields(lua_State* L)
{
    // With a null name luaL_register fills the table already on top of the stack and leaves it
    // there.
    luaL_register(L, nullptr, textFieldFunctions);
}
