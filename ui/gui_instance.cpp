/*
 * Joins the plug-in's opaque GUI handles to JUCE. `createGUI` takes a framework reference, makes a
 * `QelGUIImp` with its `LuaComponent` inside the framework's turn and returns it as the handle,
 * which the other handle entries turn back into the component. `destroyGUI` deletes the instance
 * and gives the reference back, at once or after a modal dialog. The instance count decides when
 * the shared look-and-feel is made and dropped. Where both are needed, the framework's turn is
 * taken before the instance's lock.
 */
#include "ui/gui_instance.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "platform/kept.h"
#include "platform/locks.h"
#include "scripting/controller/gui_lua_libraries.h"
#include "ui/display_requests.h"
#include "ui/freetype_look_and_feel.h"
#include "ui/gui_framework.h"

namespace
{
// Raised in `createGUI` and lowered in `delete_instance`, both inside the framework's turn: the
// step from 0 to 1 installs the look-and-feel, the step from 1 to 0 removes it. Atomic because
// `liveGuiInstanceCount` reads it without the turn.
std::atomic<int> guiInstanceCount{0};
// Made and deleted on the message thread only. The holder is never destroyed: the last editor may close
// while the process ends.
std::unique_ptr<FreetypeLookAndFeel>& sharedLookAndFeel =
    kept_for_the_process(new std::unique_ptr<FreetypeLookAndFeel>());

constexpr int smallestFreeWindowOffset = 20;

// The handle must be the `QelGUIImp*` that `createGUI` returned, as the cast checks nothing. Null
// gives null, so callers need to test only the component.
LuaComponent* component_of(void* handle)
{
    return handle ? static_cast<QelGUIImp*>(handle)->component() : nullptr;
}

// On the message thread: the instance goes, and with the last one the shared look-and-feel.
void delete_instance(QelGUIImp* instance)
{
    // The instance goes before the look-and-feel, which its component may use to its end.
    delete instance;
    if (guiInstanceCount.fetch_add(-1) == 1)
    {
        // JUCE's default is cleared first, or it would point to a deleted object.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        sharedLookAndFeel.reset();
    }
}
int window_style_of(void* handle)
{
    // Callers have checked the handle already. An instance made without a window has no peer yet,
    // and answers with the style its constructor kept.
    const juce::ComponentPeer* peer = component_of(handle)->getPeer();
    return peer ? peer->getStyleFlags() : static_cast<QelGUIImp*>(handle)->windowStyle();
}
} // namespace

BigHackForCarbon::~BigHackForCarbon() = default;

juce::Point<int> freeWindowPosition(int areaWidth, int areaHeight, int width, int height)
{
    // An 800 x 600 window on a 1920 x 1080 area goes to (560, 240). One wider than the area would
    // get a negative x, and goes to 20 instead, so its title bar's start stays in reach.
    return {std::max((areaWidth - width) / 2, smallestFreeWindowOffset),
            std::max((areaHeight - height) / 2, smallestFreeWindowOffset)};
}

QelGUIImp::QelGUIImp(const char* supportScriptPath, const char* prelude, int width, int height, int flags,
                     void* parentWindow)
{
    component_ = new LuaComponent(supportScriptPath, prelude, "require 'app'", width, height);
    component_->setOwner(this);
    component_->setOpaque(true);
    component_->setVisible(false);
    // Without flag 1 the window leaves key presses to the host. The result is kept in
    // `windowStyle_` for `attachGUI`, which may make the window much later.
    const int keyFlags = (flags & 1) ? 0 : juce::ComponentPeer::windowIgnoresKeyPresses;
    windowStyle_ = keyFlags;
    if ((flags & guiMadeWithoutWindow) != 0)
    {
        // Shown, and its timer started, once `attachGUI` gives it its window.
        component_->setTicking(false);
        return;
    }
    if (parentWindow)
    {
        // JUCE makes its X11 window a child of the host's window straight away.
        component_->addToDesktop(keyFlags, parentWindow);
    }
    else
    {
        // A free window has no host to share the keyboard with, so the key flag is not applied to
        // it.
        component_->addToDesktop(juce::ComponentPeer::windowHasTitleBar |
                                 juce::ComponentPeer::windowHasCloseButton);
        const juce::Displays& displays = juce::Desktop::getInstance().getDisplays();
        // The display is the one under the window's centre; with none found the window stays where
        // JUCE put it.
        const juce::Displays::Display* display =
            displays.getDisplayForPoint(component_->getScreenBounds().getCentre());
        if (display != nullptr)
            component_->setTopLeftPosition(freeWindowPosition(display->userArea.getWidth(),
                                                              display->userArea.getHeight(), width, height));
    }
    if (juce::ComponentPeer* peer = component_->getPeer())
        peer->setCurrentRenderingEngine(0);
    // Shown last, once its place and renderer are set, so that it does not appear and then jump.
    component_->setVisible(true);
}

QelGUIImp::~QelGUIImp()
{
    // Deleted in the destructor's body, while the instance it knows as its owner still stands.
    delete component_;
    component_ = nullptr;
}

// The handle is looked up again at the scope's end, so the instance must outlive the scope.
ScopedGUILock::ScopedGUILock(void* handle) : handle_(handle)
{
    lockGUI(handle_);
}

ScopedGUILock::~ScopedGUILock()
{
    unlockGUI(handle_);
}

namespace
{
// No editor opens without a display to open.
bool display_named()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}
} // namespace

bool prepareGuiFramework()
{
    // Asked first, so that a process without a named display does not start JUCE for an editor it
    // could not show.
    if (!display_named())
        return false;
    return readyGuiFrameworkForEditor();
}

void prepareGuiFontsSoon()
{
    FreetypeLookAndFeel::prepareFontsSoon();
}

void prepareGuiFonts()
{
    FreetypeLookAndFeel::prepareFonts();
}

bool guiDisplayNamed()
{
    return display_named();
}

int liveGuiInstanceCount()
{
    // An instance whose destruction is deferred behind a modal dialog still counts.
    return guiInstanceCount.load();
}

FreetypeLookAndFeel* sharedGuiLookAndFeel()
{
    // Use the pointer on the message thread only: elsewhere the last instance could go, and the
    // object with it, while it is in use.
    return sharedLookAndFeel.get();
}

void initEditorLua(lua_State* L, void* handle, QelParameterControllerInterface* parameterController,
                   QelGUICommunicationInterface* guiEndpoint)
{
    LuaComponent* component = component_of(handle);
    if (L == nullptr || component == nullptr)
        return;
    runOnGuiThread(
        [&]
        {
            // Locked inside the turn, not before it: a thread holding the lock while it waits for
            // the turn could block the turn's holder, itself waiting for the lock.
            ScopedGUILock hold(handle);
            component->initEditorLua(parameterController, guiEndpoint);
        });
}

void paintGUIAhead(void* handle)
{
    if (LuaComponent* component = component_of(handle))
        runOnGuiThread([&] { component->paintAhead(); });
}

void paintGUINow(void* handle)
{
    if (LuaComponent* component = component_of(handle))
        runOnGuiThread(
            [&]
            {
                // An instance without a window has no peer and nothing to repaint; the held
                // requests are sent all the same, after the repaint so that they include its
                // drawing.
                if (juce::ComponentPeer* peer = component->getPeer())
                    peer->performAnyPendingRepaintsNow();
                sendHeldDisplayRequests();
            });
}

void forgetEditorLua(void* handle)
{
    // On the message thread: a script running a modal dialog holds the lock there.
    if (LuaComponent* component = component_of(handle))
        runTeardownOnGuiThread(
            [&]
            {
                ScopedGUILock hold(handle);
                // The null pair replaces the pointers `initEditorLua` published. It runs as
                // teardown, since `runOnGuiThread` refuses work on a broken connection and the
                // state would then keep pointers to objects the caller may delete.
                registerControllerLibrary(component->getLuaState(), nullptr, nullptr);
            });
}

void showGUIProblem(void* handle, const std::string& text)
{
    if (LuaComponent* component = component_of(handle))
        runOnGuiThread(
            [&]
            { component->showProblem(juce::String::fromUTF8(text.data(), static_cast<int>(text.size()))); });
}

critical_section* getGUILock(void* handle)
{
    LuaComponent* component = component_of(handle);
    return component ? component->getGUILock() : nullptr;
}

extern "C"
{

    void* createGUI(const char* supportScriptPath, const char* prelude, int width, int height, int flags,
                    void* parentWindow)
    {
        // Each instance holds the framework while it lives, so JUCE outlasts every window.
        initialiseGuiFramework();
        QelGUIImp* instance = nullptr;
        runOnGuiThread(
            [&]
            {
                if (guiInstanceCount.fetch_add(1) == 0)
                {
                    // Made before the first instance, so that its component finds the
                    // look-and-feel from the start.
                    sharedLookAndFeel = std::make_unique<FreetypeLookAndFeel>();
                    juce::LookAndFeel::setDefaultLookAndFeel(sharedLookAndFeel.get());
                }
                instance = new QelGUIImp(supportScriptPath, prelude, width, height, flags, parentWindow);
            });
        // Null means the framework refused the work: the count was not raised, and only the
        // reference taken above is to be given back.
        if (instance == nullptr)
            shutdownGuiFramework();
        return instance;
    }

    lua_State* getGUILuaState(void* handle)
    {
        LuaComponent* component = component_of(handle);
        return component ? component->getLuaState() : nullptr;
    }

    void lockGUI(void* handle)
    {
        // Needs no turn, hence callable from any thread. Each call needs its own `unlockGUI`,
        // nested ones too.
        if (LuaComponent* component = component_of(handle))
            critical_section_enter(component->getGUILock());
    }

    void unlockGUI(void* handle)
    {
        if (LuaComponent* component = component_of(handle))
            critical_section_leave(component->getGUILock());
    }

    void destroyGUI(void* handle)
    {
        LuaComponent* component = component_of(handle);
        if (component == nullptr)
            return;
        auto* instance = static_cast<QelGUIImp*>(handle);
        bool deferred = false;
        // Run as teardown so that an editor can still be closed after its display connection
        // broke.
        runTeardownOnGuiThread(
            [&]
            {
                // The dialog was started by a script whose call is still on the stack; deleting
                // the component now would take the Lua state from under it.
                if (component->isRunningModalDialog())
                {
                    deferred = true;
                    // The lambda runs after `destroyGUI` has returned, so it holds the instance by
                    // value. It also gives the reference back, after the deletion, since JUCE must
                    // outlast the component.
                    component->deferDestruction(
                        [instance]
                        {
                            delete_instance(instance);
                            shutdownGuiFramework();
                        });
                    return;
                }
                delete_instance(instance);
            });
        // Exactly one of the two paths gives the reference back; doing it here as well would take
        // one that belongs to another user.
        if (!deferred)
            shutdownGuiFramework();
    }

    void* getGUIWindowHandle(void* handle)
    {
        LuaComponent* component = component_of(handle);
        void* window = nullptr;
        if (component)
            runOnGuiThread([&] { window = component->getWindowHandle(); });
        return window;
    }

    void attachGUI(void* handle, void* window)
    {
        if (LuaComponent* component = component_of(handle))
            runOnGuiThread(
                [&]
                {
                    // The style is read before the window changes, so a window that ignores key
                    // presses goes on doing so in its new parent.
                    component->addToDesktop(window_style_of(handle), window);
                    component->setVisible(true);
                    component->setTicking(true);
                });
    }

    void detachGUI(void* handle)
    {
        if (LuaComponent* component = component_of(handle))
            runOnGuiThread(
                [&]
                {
                    // Hidden first: without a parent the component becomes a desktop window of its
                    // own, which would otherwise show up beside the host. The instance and its Lua
                    // state live on for a later `attachGUI`.
                    component->setVisible(false);
                    component->addToDesktop(window_style_of(handle), nullptr);
                });
    }

    void setGUITitle(void* handle, const char* title)
    {
        LuaComponent* component = component_of(handle);
        if (component && title)
            runOnGuiThread([&]
                           { component->getTopLevelComponent()->setName(juce::String::fromUTF8(title)); });
    }

    const char* getGUIBuildDate()
    {
        // The time this source file was compiled, which a rebuild of other files alone does not
        // change.
        return __DATE__ " " __TIME__;
    }

    int getGUIVersionNumber()
    {
        // The top byte holds the major number 1 and the lowest the build number 4. The five
        // version functions repeat one version, so change them together.
        return 0x1000004;
    }

    const char* getGUIVersionText()
    {
        return "#1.#0.#4";
    }

    int getGUIVersionMajor()
    {
        return 1;
    }

    int getGUIVersionMinor()
    {
        return 0;
    }

    int getGUIVersionBuild()
    {
        return 4;
    }
}
