// What the display tests' hosts share: an instance made and switched on, the windows a server shows, what
// the host's process holds of threads and sockets, what a host in a process of its own wrote to its log or
// its standard error, and copies of the plug-in in folders of their own.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "bare_x_server.h"
#include "condition_bound.h"
#include "plugin_fixture.h"

#include <X11/Xlib.h>

namespace display_host
{
constexpr int32_t block = 256;

// The scripts the display tests' hosts play: a sine voice, four parameters, and an editor of rectangles.
class PlayedScripts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const auto& [script, fixture] :
             {std::pair<const char*, const char*>{"tarnwell_tw3_graph.lua", "sine_voice_graph.lua"},
              {"tarnwell_tw3_params.lua", "four_parameters.lua"},
              {"app.lua", "rectangles_app.lua"}})
            scripts.copy(script, std::string(TW3_TEST_FIXTURES) + "/" + fixture);
    }

    ScriptInstall scripts;
};

// The entries of a /proc folder (a process's threads or descriptors); with `socketsOnly`, the descriptors
// that are sockets. -1 when the folder cannot be read.
inline int entries_of(const char* folder, bool socketsOnly)
{
    int count = 0;
    DIR* dir = opendir(folder);
    if (dir == nullptr)
        return -1;
    while (const dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        if (!socketsOnly)
        {
            ++count;
            continue;
        }
        char target[64] = {};
        const std::string path = std::string(folder) + "/" + entry->d_name;
        if (readlink(path.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:", 7) == 0)
            ++count;
    }
    closedir(dir);
    return count;
}

inline std::unique_ptr<HostedPlugin> switched_on(TestHost& host)
{
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    if (plugin)
    {
        plugin->open();
        plugin->switchOn(44100.0f, block);
    }
    return plugin;
}

// A host in a process of its own ends with status 20 when the plug-in's library does not load into it, and
// with 21 when it makes no instance: its test names the step from the status.
inline void load_or_end(TestHost& host)
{
    if (!host.load(TW3_VST_PLUGIN))
        std::_Exit(20);
}

inline std::unique_ptr<HostedPlugin> switched_on_or_end(TestHost& host)
{
    std::unique_ptr<HostedPlugin> plugin = switched_on(host);
    if (!plugin)
        std::_Exit(21);
    return plugin;
}

// The X server a host in a process of its own shows its editors on, named by its DISPLAY. With no Xvfb the
// host ends at once with `noServerStatus`: there is nothing to show or break.
inline std::unique_ptr<ui_child::BareXServer> own_server(int noServerStatus)
{
    auto server = std::make_unique<ui_child::BareXServer>();
    if (server->display().empty())
        std::exit(noServerStatus);
    setenv("DISPLAY", server->display().c_str(), 1);
    return server;
}

// A host's handlers that return, for its connection's break and its exit there: the host lives on.
inline int returning_handler(Display*)
{
    return 0;
}

inline void returning_exit_handler(Display*, void*) {}

// The case a child runs: the index its test gave in `variable`, the first when none, the last when past it.
inline size_t asked_case(const char* variable, size_t cases)
{
    const char* asked = std::getenv(variable);
    return std::min<size_t>(asked ? std::strtoul(asked, nullptr, 10) : 0, cases - 1);
}

// Whether thread `id` of this process sleeps now (state S in its stat).
inline bool thread_sleeps(pid_t id)
{
    std::FILE* file = std::fopen(("/proc/self/task/" + std::to_string(id) + "/stat").c_str(), "r");
    if (file == nullptr)
        return false;
    char text[512] = {};
    const size_t read = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    const char* const close = std::strrchr(text, ')');
    return read > 0 && close != nullptr && close[1] == ' ' && close[2] == 'S';
}

// An instance's editor request (its size) on a thread of its own, made once the server stopped: held while it
// sleeps in its round trip, as the host's own windows would.
class HeldEditorRequest
{
public:
    explicit HeldEditorRequest(HostedPlugin& asking)
        : thread_(
              [this, &asking]
              {
                  requester_.store(static_cast<pid_t>(gettid()));
                  asking.editGetRect();
                  answered_.store(true);
              })
    {
    }
    ~HeldEditorRequest()
    {
        if (thread_.joinable())
            thread_.join();
    }
    HeldEditorRequest(const HeldEditorRequest&) = delete;
    HeldEditorRequest& operator=(const HeldEditorRequest&) = delete;

    // Whether the request sleeps, unanswered, over several looks.
    bool held()
    {
        while (requester_.load() == 0)
            std::this_thread::yield();
        int asleep = 0;
        while (asleep < 20 && !answered_.load())
        {
            asleep = thread_sleeps(requester_.load()) ? asleep + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return !answered_.load();
    }
    bool answered() const { return answered_.load(); }
    // Left to itself: the process may end under it.
    void leave() { thread_.detach(); }

private:
    std::atomic<pid_t> requester_{0};
    std::atomic<bool> answered_{false};
    std::thread thread_;
};

// The windows the server shows, asked on a connection of the test's own that closes before it returns.
inline int viewable_windows(const std::string& display)
{
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr)
        return -1;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    int viewable = 0;
    if (XQueryTree(connection, DefaultRootWindow(connection), &root, &parent, &children, &count) != 0)
    {
        for (unsigned k = 0; k < count; ++k)
        {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(connection, children[k], &attributes) != 0 &&
                attributes.map_state == IsViewable)
                ++viewable;
        }
        XFree(children);
    }
    XCloseDisplay(connection);
    return viewable;
}
// Asks the editor's size, opens it and idles it a few rounds, as a host shows it.
inline void show_editor(HostedPlugin& plugin)
{
    plugin.editGetRect();
    plugin.editOpen(nullptr);
    for (int round = 0; round < 10; ++round)
        plugin.editIdle();
}

// Shows `plugin`'s editor, and asks again until the server shows `expected` windows in all, within the bound:
// after a display's return, a request made while the broken window system still goes down is refused in its
// line, and drawn when asked again once it has gone.
inline bool shown_asking_again(HostedPlugin& plugin, const std::string& display, int expected)
{
    show_editor(plugin);
    return step_until([&] { return viewable_windows(display) == expected; },
                      [&]
                      {
                          plugin.editClose();
                          std::this_thread::sleep_for(std::chrono::milliseconds(20));
                          show_editor(plugin);
                      });
}

// What a host in a process of its own wrote to its log at `path`, as far as it got.
inline std::string read_log(const std::string& path)
{
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// The monotonic moment the host wrote after `label`, 0 before it did.
inline long long moment_after(const std::string& output, const std::string& label)
{
    const size_t at = output.find(label);
    return at == std::string::npos ? 0 : std::strtoll(output.c_str() + at + label.size(), nullptr, 10);
}

// The child's standard error, passed on to where it went and kept, so that the host can wait for a line.
// Never destroyed: its reader runs until the process ends, and what it has not passed on by then is lost.
class StandardErrorKept
{
public:
    StandardErrorKept()
    {
        int ends[2] = {-1, -1};
        if (pipe2(ends, O_CLOEXEC) != 0)
            std::_Exit(26);
        const int original = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        dup2(ends[1], STDERR_FILENO);
        close(ends[1]);
        std::thread(
            [this, original, from = ends[0]]
            {
                char chunk[512];
                for (ssize_t got; (got = read(from, chunk, sizeof chunk)) > 0;)
                {
                    (void)!write(original, chunk, static_cast<size_t>(got));
                    const std::lock_guard<std::mutex> hold(mutex_);
                    text_.append(chunk, static_cast<size_t>(got));
                }
            })
            .detach();
    }

    bool has(const char* line)
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        return text_.find(line) != std::string::npos;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

// A user's old copy of the plug-in in one folder (~/.vst) and the system's in another (/usr/lib/vst): the
// built library and its engine copied into `folder`, files of their own, which the loader takes for another
// library than the built one.
constexpr const char* copyLibraryName = "libtarnwell_tw3_vst.so";

inline void install_copy_in(const std::string& folder)
{
    std::filesystem::copy_file(TW3_VST_PLUGIN, folder + "/" + copyLibraryName);
    std::filesystem::copy_file(TW3_VST_ENGINE, folder + "/tarnwell_tw3_engine.bin");
}
} // namespace display_host
