// The editor's one component. Everything it shows and every reaction to the mouse, the keys and time comes
// from the Lua scripts of a GUI state that the component makes (like every other state of the system, with
// the component as its registered owner) and owns: its paint runs `callbacks.onPaint` and draws the list it
// returns, mouse, key, resize and timer events call the other `callbacks` hooks, and the state gets the
// `platformGUI` library. Script errors never reach the user: the hooks' errors go to standard output.
//
// How a GUI instance hosts it (all on the message thread, except the lock):
//   auto* c = new LuaComponent(supportScriptPath, prelude, "require 'app'", width, height);
//       runs the whole script start; width or height 0 asks the script's getDefaultWindowSize
//   c->setOwner(owner)           the instance, told of every area a script redraws (may stay null)
//   c->getLuaState()             what getGUILuaState answers; null once the component is gone
//   c->getGUILock()              the re-entrant lock around every use of that state: lockGUI/unlockGUI
//                                enter and leave it, and the bridge gives it to its LuaGUIListener
//   c->initEditorLua(pc, ep)     once, by the editor bridge: publishes the parameter controller and the GUI
//                                end of the message channel, opens `controller`, runs
//                                callbacks.initParameters
//   c->isRunningModalDialog()    destroyGUI asks this; when true it hands its destruction to
//   c->deferDestruction(fn)      which runs `fn` at the end of the next mouse-up handling
//   delete c                     stops the timer, calls callbacks.willClose (unless deferred) and closes the
//                                state
// The component's timer runs every 10 ms on the message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ui/lua_component_timer.h"

class LuaTextFieldListener;
class ProblemNotice;
class QelGUICommunicationInterface;
class QelParameterControllerInterface;
class TabAwareTextEditor;
struct critical_section;
struct lua_State;

// What the component needs of the GUI instance that holds it.
class LuaComponentOwner
{
public:
    // An area (component coordinates) the component repainted at a script's request.
    virtual void invalidateHostArea(int32_t x, int32_t y, int32_t width, int32_t height) = 0;

protected:
    ~LuaComponentOwner() = default;
};

class LuaComponent : public juce::Component, public juce::FileDragAndDropTarget, private juce::Timer
{
public:
    static constexpr int timerPeriodMs = 10;
    static constexpr int fallbackSize = 200;

    // Null `supportScriptPath` or `prelude` skips that step of the state's start.
    LuaComponent(const char* supportScriptPath, const char* prelude, const char* startChunk, int width,
                 int height);
    ~LuaComponent() override;

    lua_State* getLuaState() const { return luaState_; }
    critical_section* getGUILock() const { return guiLock_; }

    LuaComponentOwner* getOwner() const { return owner_; }
    void setOwner(LuaComponentOwner* owner) { owner_ = owner; }

    void initEditorLua(QelParameterControllerInterface* parameterController,
                       QelGUICommunicationInterface* guiEndpoint);

    // Covers the component with `text` from now on: what its owner shows when the scripts cannot run. Keys
    // go to the host then, the mouse to the notice.
    void showProblem(const juce::String& text);
    // The notice shown, null when none.
    const ProblemNotice* problemNotice() const { return problemNotice_.get(); }

    bool isRunningModalDialog() const { return modalDialog_ != nullptr; }
    void deferDestruction(std::function<void()> destroy);

    // The texts the component was made with; a dialog's component is made with the same.
    const char* supportScriptPath() const
    {
        return supportScriptPath_.empty() ? nullptr : supportScriptPath_.c_str();
    }
    const char* prelude() const { return hasPrelude_ ? prelude_.c_str() : nullptr; }
    // The dialog window whose modal loop this component's script waits in (null when none); while set, the
    // timer's rounds pause.
    void setModalDialog(juce::Component* dialog) { modalDialog_ = dialog; }
    juce::Component* modalDialog() const { return modalDialog_; }
    // The window a dialog script drags: it gets this component's following drags and its mouse-up.
    void setDraggedWindow(juce::Component* window) { draggedWindow_ = window; }
    const juce::MouseEvent* currentMouseEvent() const { return currentMouseEvent_; }

    // The script's text field (null when none) and what ends it. `endTextField` calls the script's endEdit
    // with the text (nil when cancelled) and, when `passKey` and the field's flags ask, hands Return or
    // Escape to keyPressed; destroyTextField ends it without any hook.
    TabAwareTextEditor* textField() const { return textEditor_.get(); }
    TabAwareTextEditor& createTextField();
    void endTextField(bool cancelled, bool passKey);
    void destroyTextField();
    // Deletes what destroyTextField took away; called where no field code runs.
    void deleteRetiredTextField();
    // After a change of the field's text: textChanged, then textSizeChanged when the size in whole lines
    // changed.
    void handleTextChange();
    bool hasTextFieldOwner();
    // Calls the field's hook `hook` with what `pushArguments` pushes (it answers the count), under the lock,
    // leaving the stack as it was; false when the hook raised an error, which is printed after
    // `errorPrefix` when one is given.
    bool callTextFieldHook(const char* hook, const std::function<int(lua_State*)>& pushArguments,
                           const char* errorPrefix = nullptr);

    // Rendered text masks of the drawing operations; owned by the component.
    struct TextImageKey
    {
        std::string key;
        int32_t width, lineHeight, justification;
        const void* font;
        int32_t boldOffset;
        bool operator<(const TextImageKey& other) const;
    };
    std::map<TextImageKey, juce::Image>& textImageCache() { return textImageCache_; }
    // The bitmaps this component's script may draw into and clear.
    std::set<const juce::Image*>& editableBitmaps() { return editableBitmaps_; }

    // The platformGUI entries that act on the component.
    void redrawArea(int x, int y, int width, int height);
    void redrawAll();
    void setTimerInterval(double seconds) { timerSchedule_.setInterval(seconds, now()); }
    void enableUnboundedMouseDrag();
    bool isUnboundedMouseDragEnabled() const { return unboundedDrag_; }
    void setScriptCursor(juce::MouseCursor::StandardCursorType cursor);

    void paint(juce::Graphics& g) override;
    // Paints the picture once where nobody sees it, while the component has no window and the fonts are
    // ready without waiting: the typefaces, glyphs and cached texts of its first picture on screen are then
    // made, and that picture comes with its text at once. Nothing otherwise.
    void paintAhead();
    // Whether the component's timer runs: held while it waits for its window, so that an editor the host
    // never shows wakes nothing.
    void setTicking(bool ticking);
    void resized() override;
    void mouseMove(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent&) override {}
    void mouseExit(const juce::MouseEvent&) override {}
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent&) override {}
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool) override { return false; }
    void timerCallback() override;

    bool isInterestedInFileDrag(const juce::StringArray&) override { return false; }
    void filesDropped(const juce::StringArray&, int, int) override {}

private:
    enum class MouseKind
    {
        button,
        move,
        wheel
    };

    static double now();
    // Whether the look-and-feel can lay text out without waiting for another thread to prepare the fonts.
    bool fontsReadyWithoutWaiting();
    // Whether this paint draws text: not while the fonts are not ready, nor in a window's first paint on
    // screen before its look-and-feel made any typeface.
    bool textCanBeDrawnNow();
    // The timer's work but for the check for text left out.
    void runTimerRounds();
    void callMouseCallback(const juce::MouseEvent& event, const char* hook, MouseKind kind, float dx,
                           float dy);
    void askDefaultSize(int width, int height);
    void returnCursor();

    lua_State* luaState_ = nullptr;
    critical_section* guiLock_ = nullptr;
    LuaComponentOwner* owner_ = nullptr;
    // Scripts count wheel steps in the units of three scrolled lines; Linux has no setting to ask for.
    float wheelFactor_ = 128.0f;
    LuaTimerSchedule timerSchedule_;
    bool firstPaint_ = true;
    // A paint since the last whole repaint left text out.
    bool textLeftOut_ = false;
    const juce::MouseEvent* currentMouseEvent_ = nullptr;
    // Set while a dialog this component's script started runs its modal loop.
    juce::Component* modalDialog_ = nullptr;
    std::function<void()> deferredDestroy_;
    bool unboundedDrag_ = false;
    int32_t cursorRestoreX_ = -1;
    int32_t cursorRestoreY_ = -1;
    bool cursorRestorePending_ = false;
    std::map<TextImageKey, juce::Image> textImageCache_;
    std::set<const juce::Image*> editableBitmaps_;
    std::string supportScriptPath_;
    std::string prelude_;
    bool hasPrelude_ = false;
    juce::Component* draggedWindow_ = nullptr;
    std::unique_ptr<TabAwareTextEditor> textEditor_;
    std::unique_ptr<LuaTextFieldListener> textFieldListener_;
    std::unique_ptr<ProblemNotice> problemNotice_;
    int32_t lastTextWidth_ = 0;
    int32_t lastTextHeight_ = 0;
    // An ended field and its listener, deleted at the next timer tick: a hook may end the field from inside
    // the field's own key or change handling, which goes on using it after the hook returns.
    std::vector<std::unique_ptr<TabAwareTextEditor>> retiredTextEditors_;
    std::vector<std::unique_ptr<LuaTextFieldListener>> retiredTextFieldListeners_;
    // The field whose endEdit runs: a field opened meanwhile replaces it without a second endEdit.
    const TabAwareTextEditor* textFieldEnding_ = nullptr;
    // Made on the message thread, so that other threads only ever copy it.
    juce::Component::SafePointer<LuaComponent> self_;

    JUCE_DECLARE_NON_COPYABLE(LuaComponent)
};

// The component that owns `L`; raises the Lua error "No GUI is associated to this Lua state." when none
// does.
LuaComponent* getGUIOfLuaState(lua_State* L);
