// The host's window goes from under the open editor, as hosts and window managers make it go: destroyed by
// another X client, destroyed by the host itself before it closes the editor, destroyed by the server as the
// host's connection closes, or already gone when the host opens the editor in it. The host then idles and
// closes the editor, opens it again in a fresh window, and ends its process with that editor open. Nothing
// crashes, no X error reaches the host's error handler, and the editor opened again paints. Each case runs in
// a child process on a bare X server of the test's own (child_process.h), once under a host's handler that
// ends the process on any error of a connection not its own (as GDK's ends Ardour), once under Xlib's
// default one.
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "condition_bound.h"
#include "plugin_fixture.h"
#include "tools/test_host/editor_window.h"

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
};

struct LossCase
{
    const char* name;
    Loss loss;
    int idles; // effEditIdle calls between the loss and effEditClose
};

const LossCase lossCases[] = {
    {"destroyed by another client", Loss::otherClient, 20},
    {"destroyed by another client, closed at once", Loss::otherClient, 0},
    {"destroyed by the host before effEditClose", Loss::host, 20},
    {"the host's connection closed", Loss::hostConnection, 20},
    {"gone before effEditOpen", Loss::beforeOpening, 20},
};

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
        break;
    }
    // Host changes repaint the editor, into a window that is no more.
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
