// The plug-in's editor. It holds nothing until the host opens it: then it makes a GUI instance inside the
// host's window (which starts the GUI state and its `app` script) and connects that state to the plug-in
// through a parameter controller of its own, with automation on, and the GUI end of the plug-in's message
// channel, both delivering to one listener in the GUI state. Closing takes all of it down; every opening
// starts the script afresh. Before the controller and the channel end go, the GUI state is told to forget
// them, so a GUI whose destruction waits for its modal dialog to end never reaches them afterwards. All of
// it runs on the host's GUI thread where the host calls; the window lives only as often as the host idles it.
// When the instance's scripts or the editor's own did not start, the window says so in words instead.
// Nothing of the window system starts before the host first asks for an editor (its size or its opening):
// JUCE then starts on the host's thread that asks, and the font helper scans the fonts ahead of the first
// picture; JUCE then stays up while any editor lives, the editor helper shuts it down after the last, and the
// next request starts it again on the host's thread. A display that is not set, cannot be reached or whose
// connection broke refuses the editor in one line, and the instrument plays on. Once the process has begun
// to exit, opening, closing and idling do nothing: the editor stays as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "shells/vst/vst_effect.h"

class GenericVSTPlugin;
class LuaGUIListener;
class QelSimpleGUICommunicationForGUI;
class QelVSTParameterController;
class SimpleParameterStorage;
class GuiMessageChannel;

class GenericVSTPluginEditor final : public VstEditor
{
public:
    // The size is the plug-in's from its construction; it never changes.
    GenericVSTPluginEditor(VstEffect& plugin, SimpleParameterStorage& storage, GuiMessageChannel& channel,
                           std::string prelude, int16_t width, int16_t height);
    ~GenericVSTPluginEditor() override;

    // Counts the instance under construction among those with an editor, and has the framework stop first
    // should the constructing thread end the process; reaches nothing outside the process.
    static void prepareAhead();

    bool open(void* window) override;
    // Makes the GUI and starts its scripts with no window, for the next opening; nothing while one is made.
    void getReady() override;
    void close() override;
    // Hands out the GUI framework's pending events, repaints and timer ticks; returns without waiting.
    void idle() override;
    bool isOpen() const override { return hostWindow_ != nullptr; }

    // What kept the instance's own scripts from starting: every opening shows it instead of the editor.
    void showInstrumentProblem(std::string problem) { instrumentProblem_ = std::move(problem); }

    // Where an opening tells what kept the GUI state's scripts from starting.
    void reportProblemsTo(std::function<void(const std::string&)> report)
    {
        reportProblem_ = std::move(report);
    }

    // The open GUI instance (null while closed), for tests.
    void* guiInstance() const { return guiInstance_; }

private:
    // On the host's thread that asks for an editor: starts the window system, as the process's first request
    // does, and has the font helper scan the fonts; false when no editor can be shown (said in one line on
    // standard error when `sayWhy`).
    bool windowSystemReady(bool sayWhy);
    // Writes the line that refuses an editor request on standard error.
    void sayRefused(std::string why) const;
    // After an opening: when the display's connection broke or went while the GUI was made, placed or
    // painted, takes the GUI down and refuses the request in its line; false when the editor stands.
    bool refuseOnLostDisplay();
    // Makes the GUI in `window` (none: ready for one) and connects it; false when it could not be made.
    bool make(void* window);
    // Takes down the GUI and what connects it; false, with nothing done, once exit has begun.
    bool release();
    // Holds `calls_` for one editor call.
    std::unique_lock<std::recursive_mutex> oneCall();
    // Whether the GUI is made and waits for a window; such editors are listed for `dropReadyGuis`.
    void setReadyWithoutWindow(bool ready);
    // On the host's thread, once the display's connection broke: takes down every instance's GUI that was
    // only made ready (never opened), so that with no editor of that connection left open the window system
    // starts afresh; each is made again at its opening. An instance busy in another call keeps its own. True
    // when any went.
    static bool dropReadyGuis();

    VstEffect& plugin_;
    SimpleParameterStorage& storage_;
    GuiMessageChannel& channel_;
    std::string prelude_;
    int16_t width_;
    int16_t height_;
    void* hostWindow_ = nullptr;
    std::unique_ptr<QelVSTParameterController> guiParameterController_;
    std::unique_ptr<QelSimpleGUICommunicationForGUI> guiEndpoint_;
    std::unique_ptr<LuaGUIListener> guiListener_;
    void* guiInstance_ = nullptr;
    // The GUI is made and waits for the window of the next opening; listed while it does.
    bool readyWithoutWindow_ = false;
    GenericVSTPluginEditor* nextReady_ = nullptr;
    GenericVSTPluginEditor* previousReady_ = nullptr;
    std::function<void(const std::string&)> reportProblem_;
    std::string instrumentProblem_;
    // The process generation the instance was made in (see `fork_generation`).
    uint32_t forkGeneration_;
    // One editor call at a time: a host that asks for the size and the opening on two threads at once gets
    // them one after the other, not two GUIs.
    std::recursive_mutex calls_;
};
