// GUI instances: one open editor each, a `LuaComponent` in a native window of its own, placed inside a
// window the host gives (an X11 window here, which JUCE's window becomes a child of) or shown as a free
// desktop window. The instance is reached through C-linkage entries that take and return an opaque handle.
// The first live instance of the process starts the GUI framework's use by the editors and installs one
// shared look-and-feel; the last one removes it and gives the framework back. Creation, destruction and
// every component call run on the calling thread with the framework's turn (a host's GUI thread);
// `lockGUI` and `unlockGUI` may be called from any thread and are re-entrant for the thread holding them.
#pragma once

#include <cstdint>
#include <string>

#include "ui/lua_component.h"

class FreetypeLookAndFeel;
class QelGUICommunicationInterface;
class QelParameterControllerInterface;
struct lua_State;

// What the component knows of its instance.
class BigHackForCarbon : public LuaComponentOwner
{
public:
    virtual ~BigHackForCarbon();
};

class QelGUIImp final : public BigHackForCarbon
{
public:
    QelGUIImp(const char* supportScriptPath, const char* prelude, int width, int height, int flags,
              void* parentWindow);
    ~QelGUIImp() override;
    QelGUIImp(const QelGUIImp&) = delete;
    QelGUIImp& operator=(const QelGUIImp&) = delete;

    // A host window that does not repaint by itself would be told here; an X11 child window repaints
    // itself.
    void invalidateHostArea(int32_t, int32_t, int32_t, int32_t) override {}

    LuaComponent* component() const { return component_; }
    // The style its window is made with, key presses taken or not.
    int windowStyle() const { return windowStyle_; }

private:
    LuaComponent* component_ = nullptr;
    int windowStyle_ = 0;
};

// Holds an instance's lock (nothing for a null handle) for one scope.
class ScopedGUILock
{
public:
    explicit ScopedGUILock(void* handle);
    ~ScopedGUILock();
    ScopedGUILock(const ScopedGUILock&) = delete;
    ScopedGUILock& operator=(const ScopedGUILock&) = delete;

private:
    void* handle_;
};

// Where a free window goes on a work area: centred, at least 20 pixels from its top-left corner.
juce::Point<int> freeWindowPosition(int areaWidth, int areaHeight, int width, int height);

// What the first opening of an editor in the process does before it shows anything, asked for on the host's
// thread as the host first asks for an editor (its size or its opening): nothing in the process reaches the
// display, runs a program or scans a file before. `prepareGuiFramework` makes the window system ready for an
// editor (`readyGuiFrameworkForEditor`); false when DISPLAY names no display, its server cannot be reached,
// or the connection broke while an editor still holds it. `prepareGuiFonts` has JUCE scan the installed fonts
// and fontconfig answer what the look-and-feel asks of it; a window shown meanwhile is painted without its
// text, and with it once they are done, as it is from `prepareGuiFontsSoon`, called as the scan is handed to
// another thread, until that thread begins it.
bool prepareGuiFramework();
void prepareGuiFontsSoon();
void prepareGuiFonts();

// Whether DISPLAY names a display to open windows on.
bool guiDisplayNamed();

// Live instances and the shared look-and-feel (null while no instance lives).
int liveGuiInstanceCount();
FreetypeLookAndFeel* sharedGuiLookAndFeel();

// Publishes the editor's parameter controller and GUI end to the instance's state and runs
// `callbacks.initParameters`. Nothing for a null state.
void initEditorLua(lua_State* L, void* handle, QelParameterControllerInterface* parameterController,
                   QelGUICommunicationInterface* guiEndpoint);

// Has an instance made without a window paint its picture once where nobody sees it (`paintAhead`). Nothing
// for a null handle.
void paintGUIAhead(void* handle);

// Paints what the instance's window lacks now, rather than at the framework's next frame, and sends it to the
// display. Nothing for a null handle.
void paintGUINow(void* handle);

// Takes them back: the state's `controller` functions find neither any more.
void forgetEditorLua(void* handle);
// Covers the instance's editor with `text` (UTF-8), for when the scripts cannot run. Nothing for a null
// handle.
void showGUIProblem(void* handle, const std::string& text);
// The instance's lock, for listeners that guard the state themselves; null for none.
critical_section* getGUILock(void* handle);

// `createGUI`'s flags: 1 takes key presses; `guiMadeWithoutWindow` makes the instance, its state started,
// with no window at all until `attachGUI` places it in one.
constexpr int guiMadeWithoutWindow = 2;

extern "C"
{
    void* createGUI(const char* supportScriptPath, const char* prelude, int width, int height, int flags,
                    void* parentWindow);
    lua_State* getGUILuaState(void* handle);
    void lockGUI(void* handle);
    void unlockGUI(void* handle);
    // Deferred while the instance runs a modal dialog: the dialog ends with 0 and the instance goes after the
    // component's next mouse-up.
    void destroyGUI(void* handle);
    void* getGUIWindowHandle(void* handle);
    void attachGUI(void* handle, void* window);
    void detachGUI(void* handle);
    void setGUITitle(void* handle, const char* title);
    const char* getGUIBuildDate();
    int getGUIVersionNumber();
    const char* getGUIVersionText();
    int getGUIVersionMajor();
    int getGUIVersionMinor();
    int getGUIVersionBuild();
}
