// The plug-in's editor. It holds nothing until the host opens it: then it makes a GUI instance inside the
// host's window (which starts the GUI state and its `app` script) and connects that state to the plug-in
// through a parameter controller of its own, with automation on, and the GUI end of the plug-in's message
// channel, both delivering to one listener in the GUI state. Closing takes all of it down; every opening
// starts the script afresh. Before the controller and the channel end go, the GUI state is told to forget
// them, so a GUI whose destruction waits for its modal dialog to end never reaches them afterwards. All of
// it runs on the host's GUI thread where the host calls; the window lives only as often as the host idles it.
// When the instance's scripts or the editor's own did not start, the window says so in words instead.
// JUCE starts as the library loads, and the instance's construction has the font helper prepare the fonts
// ahead of the first opening; JUCE then stays up while any editor lives, the editor helper shuts it down
// after the last, and the next opening starts it again on the host's thread. Once the process has begun to
// exit, opening, closing and idling do nothing: the editor stays as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

    // Starts JUCE on the calling thread as the library loads, with the X libraries it loads kept loaded for
    // good: JUCE's start opens a display connection and loads libraries, and its end unloads them, neither of
    // which may be under way on a helper when the host forks (the child would wait for ever on Xlib's lock,
    // or find the loader's list of libraries half changed).
    static void makeProcessObjects();
    // Has the font helper prepare the fonts the first opening in the process needs, beside the rest of the
    // instance's construction; the instance then makes its editor.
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
    // Makes the GUI in `window` (none: ready for one) and connects it; false when it could not be made.
    bool make(void* window);
    // Takes down the GUI and what connects it; false, with nothing done, once exit has begun.
    bool release();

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
    // The GUI is made and waits for the window of the next opening.
    bool readyWithoutWindow_ = false;
    std::function<void(const std::string&)> reportProblem_;
    std::string instrumentProblem_;
};
