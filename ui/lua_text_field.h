// Text fields of GUI scripts: one native text field at a time per editor component, opened over the
// script's own drawing by `platformGUI.showTextField`. The field edits (caret, selection, clipboard, undo,
// wrapping, scrolling) but draws nothing of its own apart from caret and selection: the script draws the
// text, told of every change, size and scroll through the hooks of the callbacks table it gave.
//
// Registry entries of the component's state: "platformGUI_textFieldOwner" (nil exactly while no field
// exists), "platformGUI_textFieldCallbacks" and "platformGUI_textFieldFlags".
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class LuaComponent;
class LuaTextFieldListener;
struct lua_State;

// Field flags of showTextField.
enum TextFieldFlags
{
    textFieldMultiLine = 1,
    textFieldSelectAll = 2,
    textFieldReadOnly = 4,
    textFieldPassEndKey = 8,
};

// The framework's editor with Tab handed to the script and typed text reported at once.
class TabAwareTextEditor final : public juce::TextEditor
{
public:
    TabAwareTextEditor() : juce::TextEditor(juce::String(), 0) {}

    bool keyPressed(const juce::KeyPress& key) override;
    void insertTextAtCaret(const juce::String& text) override;

    // The editor's scrolling view, whose visible area the script is told of.
    juce::Viewport* scrollingView() const;

    LuaTextFieldListener* textFieldListener = nullptr;
};

// Passes the field's events to the component and its script.
class LuaTextFieldListener final : public juce::TextEditor::Listener, private juce::ComponentListener
{
public:
    LuaTextFieldListener(LuaComponent& component, TabAwareTextEditor& editor);
    ~LuaTextFieldListener() override;

    void textEditorTextChanged(juce::TextEditor&) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    void textEditorEscapeKeyPressed(juce::TextEditor&) override;
    void textEditorFocusLost(juce::TextEditor&) override;
    void tabPressed(bool shift);
    void visibleAreaChanged(int x, int y, int width, int height);

private:
    // Scrolling moves the view's content; resizing changes the view: both change the visible area.
    void componentMovedOrResized(juce::Component&, bool, bool) override;

    LuaComponent& component_;
    juce::Component::SafePointer<juce::Viewport> view_;
    juce::Component::SafePointer<juce::Component> content_;
};

// Adds the text-field entries to the `platformGUI` table at the top of the stack.
void openTextFields(lua_State* L);
