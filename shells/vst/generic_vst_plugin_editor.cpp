#include "shells/vst/generic_vst_plugin_editor.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/fork_hold.h"
#include "platform/kept.h"
#include "scripting/controller/gui_lua_libraries.h"
#include "scripting/controller/gui_message_channel.h"
#include "scripting/lua_host/lua_state.h"
#include "shells/vst/product_record.h"
#include "shells/vst/script_state_helper.h"
#include "shells/vst/vst_parameter_controller.h"
#include "ui/gui_framework.h"
#include "ui/gui_instance.h"

namespace
{
// What the window says instead of the editor: the instance's own problem first, since the editor has nothing
// to show without it.
std::string problem_notice(const std::string& instrumentProblem, const std::string& editorProblem)
{
    if (!instrumentProblem.empty())
        return std::string(productRecord.productName) + " is not working: its scripts did not start.\n\n" +
               instrumentProblem +
               "\n\nThe host keeps this instance's parameters and state as they are; once the scripts are "
               "installed again, it plays them as before.";
    if (!editorProblem.empty())
        return "The editor's script failed, so there is no editor to show.\n\n" + editorProblem +
               "\n\nThe instrument still plays, and the host can still change its parameters.";
    return {};
}

// Instances with an editor, open or not, counted from the start of their construction.
std::atomic<int> editorCount{0};

// The editors whose GUI is made and waits for a window, linked through themselves. The lock is held only to
// link, unlink or find one.
ForkHeldMutex& readyEditorsLock = kept_for_the_process(new ForkHeldMutex());
GenericVSTPluginEditor* firstReadyEditor = nullptr;

// JUCE's objects kept in its functions' static variables that the framework's work uses are made as the
// library loads, on the thread loading it (they live inside the process: nothing of them reaches the display
// or a file): made by an instance's construction on a host's thread, they could be going at exit while that
// thread still makes them. The helpers are then told to stop at exit, before those statics go: exit may begin
// before the first instance's construction tells them.
[[maybe_unused]] const bool guiFrameworkStaticsMade =
    (makeGuiFrameworkStatics(), stop_helpers_at_exit_from_load(),
     setGuiFrameworkHelper([](void (*work)()) { run_on_editor_helper(work); }), true);

// Why the display refuses an editor: a thread of the window system's was left running, its connection broke
// under an editor still open, or its server cannot be reached (gone, or gone since the request found it).
std::string display_refusal()
{
    if (guiFrameworkThreadLeft())
        return "no editor: a thread of the editor's window system did not stop in time, and is left running "
               "to the process's end";
    const char* const display = std::getenv("DISPLAY");
    const std::string name = display != nullptr ? display : "";
    if (guiConnectionBroke())
        return "no editor: the connection to the display \"" + name +
               "\" broke; close the editors that were open when it broke, and the next one connects afresh";
    if (guiFrameworkGoingDown())
        return "no editor yet: the window system of the broken connection to the display \"" + name +
               "\" is still going down; ask again, and the editor opens once it has gone";
    return "no editor: the display \"" + name + "\" cannot be reached";
}

// With no instance left, JUCE goes: its timer thread would otherwise wake the host for nothing. An instance
// made since the request keeps it.
void release_unused_framework()
{
    if (editorCount.load() == 0)
        releaseParkedGuiFramework();
}
} // namespace

GenericVSTPluginEditor::GenericVSTPluginEditor(VstEffect& plugin, SimpleParameterStorage& storage,
                                               GuiMessageChannel& channel, std::string prelude, int16_t width,
                                               int16_t height)
    : plugin_(plugin), storage_(storage), channel_(channel), prelude_(std::move(prelude)), width_(width),
      height_(height), forkGeneration_(fork_generation())
{
}

void GenericVSTPluginEditor::prepareAhead()
{
    // Counted from here, so that a shutdown asked for by the last instance before this one spares the JUCE
    // this one's preparation starts.
    editorCount.fetch_add(1);
    // A host's main thread makes instances: should it end the process while another thread idles their
    // editors, the framework stops before anything that thread's calls use goes.
    stopGuiFrameworkFirstAtExit();
}

GenericVSTPluginEditor::~GenericVSTPluginEditor()
{
    {
        const auto one = oneCall();
        if (hostWindow_)
            close();
        release();
        // Once exit has begun the GUI stays, but the editor leaves the list.
        setReadyWithoutWindow(false);
    }
    // Closing the last editor left JUCE up, for the next opening of any instance. Its shutdown waits for its
    // timer thread and the X server: the helper does it, with the framework's turn, once no instance is left.
    if (editorCount.fetch_sub(1) == 1)
        run_on_editor_helper(release_unused_framework);
}

std::unique_lock<std::recursive_mutex> GenericVSTPluginEditor::oneCall()
{
    // In a child of a fork the lock may have been held by a thread of the parent's: an inherited instance's
    // editor calls, which do nothing there, take none.
    if (fork_generation() != forkGeneration_)
        return {};
    return std::unique_lock<std::recursive_mutex>(calls_);
}

bool GenericVSTPluginEditor::windowSystemReady(bool sayWhy)
{
    std::string why;
    // The window system and the editor's threads of a process forked after it began stayed with its parent:
    // refused as an instance with no display refuses, not shown blank. Once exit has begun no editor opens,
    // and nothing is said: the process is ending.
    if (guiFrameworkStoppedForExit())
        return false;
    // An instance this process inherited has neither worker nor signal blocks here: it plays nothing. Said
    // first: it is what keeps this instance's editor away, whatever the window system.
    if (fork_generation() != forkGeneration_)
        why = "no editor for an instance made before the host forked this process; it plays in the process "
              "that made it";
    else if (guiFrameworkLeftInParent())
        why = "no editor in a process forked from the host without exec";
    else if (!guiDisplayNamed())
        why = "no editor without a display: DISPLAY is not set";
    // GUIs only made ready on a connection that broke hold the window system to it: they go, and the request
    // is asked again.
    else if (!prepareGuiFramework() && !(guiConnectionBroke() && dropReadyGuis() && prepareGuiFramework()))
        why = display_refusal();
    if (why.empty())
    {
        // The first opening would otherwise scan every installed font on the host's thread: the font helper
        // does it while the GUI is made, and the window is painted with its text once the scan is done. Done
        // once while the framework stays up; every later request finds it done.
        prepareGuiFontsSoon();
        run_on_font_helper(prepareGuiFonts);
        return true;
    }
    if (sayWhy)
        sayRefused(why);
    return false;
}

void GenericVSTPluginEditor::sayRefused(std::string why) const
{
    if (fork_generation() == forkGeneration_)
        why += "; the instrument still plays";
    std::fprintf(stderr, "%s: %s\n", productRecord.productName, why.c_str());
}

bool GenericVSTPluginEditor::refuseOnLostDisplay()
{
    // Once exit has begun nothing is said, and the GUI stays as it is.
    if (guiFrameworkStoppedForExit() || guiDisplayConnected())
        return false;
    release();
    hostWindow_ = nullptr;
    sayRefused(display_refusal());
    return true;
}

bool GenericVSTPluginEditor::open(void* window)
{
    const auto one = oneCall();
    // Nothing of the window system is begun before the host asks for an editor; one that cannot be shown is
    // refused in one line. Asked again when a GUI was made ready as the host asked the size: the display may
    // have broken since, or the process forked.
    if (!windowSystemReady(true))
    {
        if (readyWithoutWindow_ && fork_generation() == forkGeneration_)
            release();
        return false;
    }
    // A GUI made ready as the host asked the size goes into the window; any other goes, and a fresh one is
    // made in it.
    if (!readyWithoutWindow_)
        close();
    // Once exit has begun, the GUI neither goes nor comes.
    if (guiInstance_ && !readyWithoutWindow_)
        return false;
    hostWindow_ = window;
    if (readyWithoutWindow_)
    {
        setReadyWithoutWindow(false);
        attachGUI(guiInstance_, window);
    }
    else if (!make(window))
    {
        // Not made: the connection broke, or the server went, after the request found it; refused in its
        // line like any other request the display refuses (once exit has begun, nothing is said).
        hostWindow_ = nullptr;
        if (!guiFrameworkStoppedForExit())
            sayRefused(display_refusal());
        return false;
    }
    // The window shows its picture as the call returns, not a frame or an idle call later.
    paintGUINow(guiInstance_);
    // A break found while the GUI was made, placed or painted leaves no editor to show: refused in its line.
    refuseOnLostDisplay();
    return false;
}

void GenericVSTPluginEditor::getReady()
{
    const auto one = oneCall();
    // With no display there is no window to get ready for; the opening says why.
    if (guiInstance_ || !windowSystemReady(false))
        return;
    setReadyWithoutWindow(make(nullptr));
    if (readyWithoutWindow_)
        paintGUIAhead(guiInstance_);
}

bool GenericVSTPluginEditor::make(void* window)
{
    const int flags = window != nullptr ? 1 : 1 | guiMadeWithoutWindow;
    guiInstance_ =
        createGUI(productRecord.supportScriptPath, prelude_.c_str(), width_, height_, flags, window);
    if (!guiInstance_)
        return false;
    lua_State* guiState = getGUILuaState(guiInstance_);
    std::string editorProblem;
    {
        ScopedGUILock hold(guiInstance_);
        editorProblem = luaStartupProblem(guiState);
    }
    if (reportProblem_)
        reportProblem_(editorProblem);
    const std::string notice = problem_notice(instrumentProblem_, editorProblem);
    if (!notice.empty())
        showGUIProblem(guiInstance_, notice);
    guiListener_ = std::make_unique<LuaGUIListener>(guiState, getGUILock(guiInstance_));
    guiEndpoint_ = std::make_unique<QelSimpleGUICommunicationForGUI>(channel_);
    guiEndpoint_->setListener(guiListener_.get());
    guiParameterController_ = std::make_unique<QelVSTParameterController>(&plugin_, &storage_, true);
    guiParameterController_->setListener(guiListener_.get());
    initEditorLua(guiState, guiInstance_, guiParameterController_.get(), guiEndpoint_.get());
    return true;
}

void GenericVSTPluginEditor::close()
{
    const auto one = oneCall();
    if (!release())
        return;
    hostWindow_ = nullptr;
}

void GenericVSTPluginEditor::idle()
{
    const auto one = oneCall();
    if (guiInstance_)
        dispatchPendingGuiMessages();
}

bool GenericVSTPluginEditor::release()
{
    // A GUI kept alive by its modal dialog resumes its script after this returns: it must find no controller
    // and no channel end once they are gone. Both steps take one turn of the framework, which refuses it once
    // exit has begun: the GUI and what its script reaches then stay as they are.
    void* const gui = guiInstance_;
    if (gui && !runTeardownOnGuiThread(
                   [gui]
                   {
                       forgetEditorLua(gui);
                       destroyGUI(gui);
                   }))
        return false;
    guiInstance_ = nullptr;
    setReadyWithoutWindow(false);
    if (guiParameterController_)
        guiParameterController_->setListener(nullptr);
    if (guiEndpoint_)
        guiEndpoint_->setListener(nullptr);
    guiParameterController_.reset();
    guiEndpoint_.reset();
    guiListener_.reset();
    return true;
}

void GenericVSTPluginEditor::setReadyWithoutWindow(bool ready)
{
    if (ready == readyWithoutWindow_)
        return;
    readyWithoutWindow_ = ready;
    const std::lock_guard<ForkHeldMutex> hold(readyEditorsLock);
    if (ready)
    {
        nextReady_ = firstReadyEditor;
        previousReady_ = nullptr;
        if (firstReadyEditor != nullptr)
            firstReadyEditor->previousReady_ = this;
        firstReadyEditor = this;
        return;
    }
    (previousReady_ != nullptr ? previousReady_->nextReady_ : firstReadyEditor) = nextReady_;
    if (nextReady_ != nullptr)
        nextReady_->previousReady_ = previousReady_;
    nextReady_ = previousReady_ = nullptr;
}

bool GenericVSTPluginEditor::dropReadyGuis()
{
    bool dropped = false;
    // With the framework's turn, taken before the list's lock (an editor may go inside the framework's work):
    // each editor found is taken down under its own call lock, which a busy instance keeps.
    runTeardownOnGuiThread(
        [&dropped]
        {
            std::vector<GenericVSTPluginEditor*> busy;
            for (;;)
            {
                std::unique_lock<std::recursive_mutex> calls;
                GenericVSTPluginEditor* found = nullptr;
                {
                    const std::lock_guard<ForkHeldMutex> hold(readyEditorsLock);
                    for (GenericVSTPluginEditor* editor = firstReadyEditor; editor != nullptr && !found;
                         editor = editor->nextReady_)
                    {
                        if (editor->forkGeneration_ != fork_generation() ||
                            std::find(busy.begin(), busy.end(), editor) != busy.end())
                            continue;
                        calls = std::unique_lock<std::recursive_mutex>(editor->calls_, std::try_to_lock);
                        if (calls.owns_lock())
                            found = editor;
                        else
                            busy.push_back(editor);
                    }
                }
                // Its own call lock held, the editor cannot go meanwhile.
                if (found == nullptr)
                    return;
                if (found->release())
                    dropped = true;
                else
                    busy.push_back(found); // exit has begun: it stays as it is
            }
        });
    return dropped;
}
