// The host's window goes from under the open editor, as hosts and window managers make it go: destroyed by
// another X client, destroyed by the host itself before it closes the editor, destroyed by the server as the
// host's connection closes, already gone when the host opens the editor in it, or, just after a click and a
// key press into the editor, hidden, destroyed or moved into another window while the editor handles them.
// The host then idles and closes the editor, opens it again in a fresh window, and ends its process with that
// editor open. Nothing crashes, no X error reaches the host's error handler, and the editor opened again
// paints. Each case runs in a child process on a bare X server of the test's own (child_process.h), once
// under a host's handler that ends the process on any error of a connection not its own (as GDK's ends
// Ardour), once under Xlib's default one. The host's own errors still reach its handler.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "condition_bound.h"
#include "plugin_fixture.h"
#include "tools/test_host/editor_window.h"

// After gtest: Xlib's macros None and Bool would break its templates.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace
{
constexpr uint32_t red = 0xff0000;
constexpr const char* caseVariable = "TW3_LOST_WINDOW_CASE";
// How a child ends when the host's handler met an error of the plug-in's, or when a step failed (it says
// which).
constexpr int hostHandlerExit = 3;
constexpr int stepFailed = 4;

enum class Loss
{
    otherClient,    // another client destroys the host's window
    host,           // the host destroys its own window before effEditClose
    hostConnection, // the host's connection closes; the server destroys its windows
    beforeOpening,  // the window given to effEditOpen is already gone
    hidden,         // the host unmaps its window
    reparented,     // the host moves its window into another of its windows, then shows that one
};

struct LossCase
{
    const char* name;
    Loss loss;
    int idles; // effEditIdle calls between the loss and effEditClose
    // A click and a key press reach the editor just before the loss, which the host's GUI thread makes while
    // the editor handles them: an editor that takes the focus then asks for it for a window no longer
    // viewable.
    bool inputFirst = false;
};

const LossCase lossCases[] = {
    {"destroyed by another client", Loss::otherClient, 20},
    {"destroyed by another client, closed at once", Loss::otherClient, 0},
    {"destroyed by the host before effEditClose", Loss::host, 20},
    {"the host's connection closed", Loss::hostConnection, 20},
    {"gone before effEditOpen", Loss::beforeOpening, 20},
    {"hidden by the host just after a click and a key press", Loss::hidden, 20, true},
    {"destroyed by the host just after a click and a key press", Loss::host, 20, true},
    {"reparented by the host just after a click and a key press", Loss::reparented, 20, true},
};

// Where the window stays, the input and the loss come again and again, the loss a step later after the input
// each time, over the millisecond in which the editor reads the click: its focus request comes a few round
// trips after it looked at the window, and a loss that lands between the two is what that request fails on.
constexpr int inputRounds = 30;
constexpr std::chrono::microseconds lossStep{35};

// The host's own connections: an error on any other is the plug-in's.
std::atomic<Display*> hostConnections[4] = {};

void count_as_hosts(Display* display)
{
    for (std::atomic<Display*>& slot : hostConnections)
    {
        Display* empty = nullptr;
        if (slot.compare_exchange_strong(empty, display))
            return;
    }
}

int host_error_handler(Display* display, XErrorEvent* error)
{
    for (const std::atomic<Display*>& slot : hostConnections)
        if (slot.load() == display)
            return 0;
    std::fprintf(stderr,
                 "the host's handler: X error %d of request %d naming 0x%lx on the plug-in's connection\n",
                 error->error_code, error->request_code, error->resourceid);
    std::exit(hostHandlerExit);
}

bool top_level_window_exists(Display* display, Window window)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return false;
    bool found = false;
    for (unsigned k = 0; k < count; ++k)
        found = found || children[k] == window;
    if (children != nullptr)
        XFree(children);
    return found;
}

bool is_inside(Display* display, Window window, Window ancestor)
{
    while (window != 0 && window != PointerRoot)
    {
        if (window == ancestor)
            return true;
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
            return false;
        if (children != nullptr)
            XFree(children);
        window = parent;
    }
    return false;
}

bool editor_has_focus(Display* display, Window parent)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus != parent && is_inside(display, focus, parent);
}

// A click into the editor and a key press, as a user's: through the server's test extension, which delivers
// them as it does a device's, the click to the window under the pointer, the key to the focus.
void click_and_press_a_key(Display* display, Window parent)
{
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, parent, DefaultRootWindow(display), 20, 20, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display, Button1, True, CurrentTime);
    XTestFakeButtonEvent(display, Button1, False, CurrentTime);
    const KeyCode key = XKeysymToKeycode(display, XK_a);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XSync(display, False);
}

// The host's GUI thread sends the input and makes the loss `delay` after the server took it, the loss on a
// connection of its own, while the editor thread idles the editor from before the input to after the loss.
void lose_while_the_editor_handles_input(HostedPlugin& plugin, Display* host, Window parent,
                                         std::chrono::microseconds delay, const std::function<void()>& loss)
{
    std::atomic<bool> lost{false};
    std::thread gui(
        [&]
        {
            click_and_press_a_key(host, parent);
            const auto at = std::chrono::steady_clock::now() + delay;
            while (std::chrono::steady_clock::now() < at)
            {
            }
            loss();
            lost = true;
        });
    while (!lost)
        plugin.editIdle();
    gui.join();
    plugin.editIdle();
}

// Input just before the loss, round after round where the window stays; null when done, else the step that
// failed. The loss comes from `other`, the host's second connection.
const char* lose_the_window_after_input(HostedPlugin& plugin, const LossCase& c, HostEditorWindow& window,
                                        Display* other)
{
    Display* const host = window.connection();
    const auto parent = reinterpret_cast<Window>(window.handle());
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(host, &event, &error, &major, &minor))
        return "the display has no test extension";
    // The click reaches the editor, which takes the focus: the request a hidden window fails.
    click_and_press_a_key(host, parent);
    if (!idleEditor(plugin, window, conditionBoundSeconds, [&] { return editor_has_focus(host, parent); }))
        return "a click never gave the editor the focus";
    XSetInputFocus(host, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(host, False);
    switch (c.loss)
    {
    case Loss::hidden:
        for (int round = 0; round < inputRounds; ++round)
        {
            XMapWindow(other, parent);
            XSync(other, False);
            lose_while_the_editor_handles_input(plugin, host, parent, round * lossStep,
                                                [&]
                                                {
                                                    XUnmapWindow(other, parent);
                                                    XSync(other, False);
                                                });
        }
        break;
    case Loss::reparented:
    {
        // The host's, so that it stays until the host's connection closes, with the window in it.
        const Window frame =
            XCreateSimpleWindow(host, DefaultRootWindow(host), 0, 0, static_cast<unsigned>(window.width()),
                                static_cast<unsigned>(window.height()), 0, 0, 0);
        XSync(host, False);
        for (int round = 0; round < inputRounds; ++round)
        {
            XReparentWindow(other, parent, DefaultRootWindow(other), 0, 0);
            XUnmapWindow(other, frame);
            XSync(other, False);
            lose_while_the_editor_handles_input(plugin, host, parent, round * lossStep,
                                                [&]
                                                {
                                                    XReparentWindow(other, parent, frame, 0, 0);
                                                    XSync(other, False);
                                                });
            XMapWindow(other, frame);
            XSync(other, False);
        }
        break;
    }
    case Loss::host:
        lose_while_the_editor_handles_input(plugin, host, parent, std::chrono::microseconds(0),
                                            [&]
                                            {
                                                XDestroyWindow(other, parent);
                                                XSync(other, False);
                                            });
        if (!step_until([&] { return !window.isOpen(); }, [&] { window.pumpEvents(); }))
            return "the host never learned that its window went";
        break;
    default:
        return "no such loss after input";
    }
    window.pumpEvents();
    return nullptr;
}

bool idle_until_red(HostedPlugin& plugin, HostEditorWindow& window)
{
    return idleEditor(plugin, window, conditionBoundSeconds,
                      [&]
                      {
                          const std::vector<uint32_t> pixels = window.capture();
                          return !pixels.empty() &&
                                 pixels[20 * static_cast<size_t>(window.width()) + 20] == red;
                      });
}

// The host's editor thread, as Ardour's event-loop thread for its plug-ins' windows: the loss, idle calls,
// the close, and an opening in `fresh`; null when the reopened editor paints, else the step that failed.
const char* lose_the_window_and_reopen(HostedPlugin& plugin, const LossCase& c,
                                       std::unique_ptr<HostEditorWindow>& fresh)
{
    HostEditorWindow window(640, 400);
    count_as_hosts(window.connection());
    Display* other = XOpenDisplay(nullptr);
    count_as_hosts(other);
    const auto parent = reinterpret_cast<Window>(window.handle());
    if (c.loss == Loss::beforeOpening)
        window.destroy();
    plugin.editOpen(reinterpret_cast<void*>(parent));
    if (c.loss != Loss::beforeOpening && !idle_until_red(plugin, window))
        return "the first editor never painted";
    if (c.inputFirst)
    {
        if (const char* failure = lose_the_window_after_input(plugin, c, window, other))
            return failure;
    }
    else
        switch (c.loss)
        {
        case Loss::otherClient:
            XDestroyWindow(other, parent);
            XSync(other, False);
            // A host learns of it from the server, and names the window no more.
            if (!step_until([&] { return !window.isOpen(); }, [&] { window.pumpEvents(); }))
                return "the host never learned that its window went";
            break;
        case Loss::host:
            window.destroy();
            break;
        case Loss::hostConnection:
            window.closeConnection();
            if (!step_until([&] { return !top_level_window_exists(other, parent); },
                            [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }))
                return "the server never destroyed the window";
            break;
        case Loss::beforeOpening:
        case Loss::hidden:
        case Loss::reparented:
            break;
        }
    // Host changes repaint the editor, into a window that is no more or not shown.
    for (int idle = 0; idle < c.idles; ++idle)
    {
        plugin.setParameter(0, static_cast<float>(idle) / static_cast<float>(c.idles));
        plugin.editIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    plugin.editClose();
    XCloseDisplay(other);
    fresh = std::make_unique<HostEditorWindow>(640, 400);
    count_as_hosts(fresh->connection());
    plugin.editOpen(fresh->handle());
    return idle_until_red(plugin, *fresh) ? nullptr : "the editor opened again never painted";
}

// The child: the host's main thread makes the instance, its editor thread plays the case, and the main thread
// ends the process with the reopened editor open.
[[noreturn]] void play_case(const LossCase& c, bool hostHandler)
{
    // Two of the host's threads use the display at once.
    XInitThreads();
    if (hostHandler)
        XSetErrorHandler(host_error_handler);
    TestHost host;
    std::unique_ptr<HostedPlugin> plugin = host.load(TW3_VST_ENGINE) ? host.createInstance() : nullptr;
    if (!plugin)
        std::_Exit(stepFailed);
    plugin->open();
    plugin->switchOn(44100.0f, 256);
    std::unique_ptr<HostEditorWindow> fresh;
    const char* failure = nullptr;
    std::thread editor([&] { failure = lose_the_window_and_reopen(*plugin, c, fresh); });
    editor.join();
    if (failure != nullptr)
        std::fprintf(stderr, "%s\n", failure);
    std::exit(failure != nullptr ? stepFailed : 0);
}
} // namespace

TEST(LostHostWindow, AnEditorWhoseWindowWentClosesOpensAgainAndExitsCleanly)
{
    if (ui_child::is_child())
    {
        const char* chosen = std::getenv(caseVariable);
        const int k = chosen ? std::atoi(chosen) : -1;
        if (k < 0 || k >= 2 * static_cast<int>(std::size(lossCases)))
            std::_Exit(2);
        play_case(lossCases[k / 2], k % 2 == 0);
    }
    // Two children at a time, each on a server of its own: one's windows never lie over the other's.
    const ui_child::BareXServer servers[2];
    for (const ui_child::BareXServer& server : servers)
        if (server.display().empty())
            GTEST_SKIP() << "no Xvfb to start a bare display";
    ScriptInstall scripts;
    scripts.copy("tarnwell_tw3_graph.lua", std::string(TW3_TEST_FIXTURES) + "/sine_voice_graph.lua");
    scripts.copy("tarnwell_tw3_params.lua", std::string(TW3_TEST_FIXTURES) + "/four_parameters.lua");
    scripts.copy("app.lua", std::string(TW3_TEST_FIXTURES) + "/rectangles_app.lua");
    std::vector<ui_child::Outcome> outcomes(2 * std::size(lossCases));
    std::vector<std::thread> running;
    for (size_t lane = 0; lane < std::size(servers); ++lane)
        running.emplace_back(
            [&, lane]
            {
                for (size_t k = lane; k < outcomes.size(); k += std::size(servers))
                    outcomes[k] =
                        ui_child::run_as_child({"DISPLAY=" + servers[lane].display(),
                                                std::string(caseVariable) + "=" + std::to_string(k)});
            });
    for (std::thread& lane : running)
        lane.join();
    for (size_t k = 0; k < outcomes.size(); ++k)
    {
        SCOPED_TRACE(std::string(lossCases[k / 2].name) +
                     (k % 2 == 0 ? ", the host's handler" : ", Xlib's default handler"));
        const ui_child::Outcome& child = outcomes[k];
        EXPECT_TRUE(child.exited) << child.output;
        EXPECT_EQ(child.status, 0) << child.output;
        EXPECT_EQ(child.output.find("X Error"), std::string::npos) << child.output;
        EXPECT_EQ(child.output.find("Sanitizer"), std::string::npos) << child.output;
    }
}

namespace
{
struct SeenError
{
    Display* connection;
    int error;
    int request;
};
SeenError seenErrors[8];
int seenCount = 0;

int record_error(Display* display, XErrorEvent* error)
{
    if (seenCount < static_cast<int>(std::size(seenErrors)))
        seenErrors[seenCount] = {display, error->error_code, error->request_code};
    ++seenCount;
    return 0;
}

// The host's handler, installed before it loads any plug-in, as a host's toolkit installs it: a plug-in that
// put a handler of its own in its place would hide the host's errors from it.
class RecordingHandler
{
public:
    RecordingHandler() : previous_(XSetErrorHandler(record_error)) {}
    ~RecordingHandler() { XSetErrorHandler(previous_); }
    RecordingHandler(const RecordingHandler&) = delete;
    RecordingHandler& operator=(const RecordingHandler&) = delete;

private:
    XErrorHandler previous_;
};

struct ExpectedError
{
    int error;
    int request;
};

// A fault of the host's own, on its own connection, of the kinds the editor's connection keeps to itself.
struct HostFault
{
    const char* name;
    std::vector<ExpectedError> raises;
    std::function<void(Display*, Window window, Window gone, Window unmapped)> make;
};
} // namespace

TEST(LostHostWindow, TheHostsOwnErrorsStillReachItsHandler)
{
    if (!displayNamed())
        GTEST_SKIP() << "no display";
    const RecordingHandler handler;
    ScriptInstall scripts;
    scripts.copy("tarnwell_tw3_graph.lua", std::string(TW3_TEST_FIXTURES) + "/sine_voice_graph.lua");
    scripts.copy("tarnwell_tw3_params.lua", std::string(TW3_TEST_FIXTURES) + "/four_parameters.lua");
    scripts.copy("app.lua", std::string(TW3_TEST_FIXTURES) + "/rectangles_app.lua");
    TestHost host;
    ASSERT_TRUE(host.load(TW3_VST_ENGINE)) << host.error();
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    ASSERT_TRUE(plugin);
    plugin->open();
    plugin->switchOn(44100.0f, 256);
    HostEditorWindow window(640, 400);
    ASSERT_TRUE(window.isOpen());
    plugin->editOpen(window.handle());
    ASSERT_TRUE(idle_until_red(*plugin, window));

    Display* const display = window.connection();
    const auto parent = reinterpret_cast<Window>(window.handle());
    const HostFault faults[] = {
        {"maps a window that is gone",
         {{BadWindow, X_MapWindow}},
         [](Display* d, Window, Window gone, Window) { XMapWindow(d, gone); }},
        {"draws into a window that is gone",
         {{BadDrawable, X_PolyFillRectangle}},
         [](Display* d, Window window, Window gone, Window)
         {
             GC gc = XCreateGC(d, window, 0, nullptr);
             XFillRectangle(d, gone, gc, 0, 0, 4, 4);
             XFreeGC(d, gc);
         }},
        {"draws with a graphics context made on a window that is gone",
         {{BadDrawable, X_CreateGC}, {BadGC, X_PolyFillRectangle}, {BadGC, X_FreeGC}},
         [](Display* d, Window window, Window gone, Window)
         {
             GC gc = XCreateGC(d, gone, 0, nullptr);
             XFillRectangle(d, window, gc, 0, 0, 4, 4);
             XFreeGC(d, gc);
         }},
        {"gives the focus to a window not shown",
         {{BadMatch, X_SetInputFocus}},
         [](Display* d, Window, Window, Window unmapped)
         { XSetInputFocus(d, unmapped, RevertToParent, CurrentTime); }},
        {"restacks its window against one that is no sibling",
         {{BadMatch, X_ConfigureWindow}},
         [](Display* d, Window window, Window, Window unmapped)
         {
             XWindowChanges changes{};
             changes.sibling = unmapped;
             changes.stack_mode = Above;
             XConfigureWindow(d, window, CWSibling | CWStackMode, &changes);
         }},
    };
    const Window gone = XCreateSimpleWindow(display, parent, 0, 0, 4, 4, 0, 0, 0);
    XDestroyWindow(display, gone);
    const Window unmapped = XCreateSimpleWindow(display, parent, 0, 0, 4, 4, 0, 0, 0);
    XSync(display, False);
    for (const HostFault& fault : faults)
    {
        SCOPED_TRACE(fault.name);
        seenCount = 0;
        fault.make(display, parent, gone, unmapped);
        XSync(display, False);
        ASSERT_EQ(seenCount, static_cast<int>(fault.raises.size()));
        for (size_t k = 0; k < fault.raises.size(); ++k)
        {
            EXPECT_EQ(seenErrors[k].connection, display);
            EXPECT_EQ(seenErrors[k].error, fault.raises[k].error);
            EXPECT_EQ(seenErrors[k].request, fault.raises[k].request);
        }
        // The editor goes on meanwhile, and its own connection raises nothing into the handler.
        plugin->editIdle();
    }
    plugin->editClose();
}
