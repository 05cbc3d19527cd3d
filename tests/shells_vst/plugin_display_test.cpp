// The plug-in and the display: loading the library reaches nothing outside the process (no display
// connection, no thread, no program), and a display that is not set, has no server, is frozen or goes away
// never hangs, ends or crashes the host: making, playing, saving, restoring and closing instances never touch
// it, an editor that cannot be shown is refused in one line, and the process ends as the host chose. Each
// case runs in a process of its own (this test program again), whose first load of the library is the one
// measured and whose end shows as its status.
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "plugin_fixture.h"

#include <X11/Xlib.h>

// Named: the test files of a suite may be compiled as one.
namespace plugin_display
{
constexpr const char* caseVariable = "TW3_DISPLAY_CASE";
constexpr int32_t block = 256;
constexpr float audible = 1e-3f;
// The status every case's host chooses for its exit.
constexpr int chosenStatus = 7;

// What a host process has reaching outside it: its threads, its sockets, and the children it has seen end.
std::atomic<int> childrenEnded{0};
void count_child(int)
{
    childrenEnded.fetch_add(1);
}

int entries_of(const char* folder, bool socketsOnly)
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

struct Reach
{
    int threads = 0;
    int sockets = 0;
    int childrenEnded = 0;
};

Reach reach_now()
{
    return {entries_of("/proc/self/task", false), entries_of("/proc/self/fd", true), childrenEnded.load()};
}

// A display whose server takes connections and never answers them, as one stopped (SIGSTOP) or stalled
// behind a network does; it counts the connections made to it.
class FrozenDisplay
{
public:
    FrozenDisplay()
    {
        mkdir("/tmp/.X11-unix", 01777);
        for (int number = 2000 + getpid() % 5000; display_.empty() && number < 7999; number += 7)
        {
            path_ = "/tmp/.X11-unix/X" + std::to_string(number);
            if (access(path_.c_str(), F_OK) == 0)
                continue;
            socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
            if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                listen(socket_, 64) == 0)
                display_ = ":" + std::to_string(number);
            else
                close(socket_);
        }
    }
    ~FrozenDisplay()
    {
        if (display_.empty())
            return;
        close(socket_);
        unlink(path_.c_str());
    }
    FrozenDisplay(const FrozenDisplay&) = delete;
    FrozenDisplay& operator=(const FrozenDisplay&) = delete;

    const std::string& display() const { return display_; }
    // Takes the connections made so far (left open, unanswered) and counts them.
    int connectionsTaken()
    {
        for (int taken; (taken = accept(socket_, nullptr, nullptr)) >= 0;)
            held_.push_back(taken);
        return static_cast<int>(held_.size());
    }

private:
    std::string path_;
    std::string display_;
    int socket_ = -1;
    std::vector<int> held_;
};

// A display number no server holds.
std::string display_without_server()
{
    for (int number = 8000 + getpid() % 1000;; ++number)
        if (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) != 0)
            return ":" + std::to_string(number);
}

std::unique_ptr<HostedPlugin> switched_on(TestHost& host)
{
    std::unique_ptr<HostedPlugin> plugin = host.createInstance();
    if (plugin)
    {
        plugin->open();
        plugin->switchOn(44100.0f, block);
    }
    return plugin;
}

float play_note(HostedPlugin& plugin)
{
    plugin.sendMidi({{0, 0x90, 69, 100}});
    StereoBuffer out(block);
    float peak = 0.0f;
    for (int k = 0; k < 16; ++k)
    {
        plugin.processReplacing(nullptr, out.pointers(), block);
        peak = std::max(peak, out.peak());
    }
    plugin.sendMidi({{0, 0x80, 69, 0}});
    return peak;
}

// The windows the server shows, asked on a connection of the test's own that closes before it returns.
int viewable_windows(const std::string& display)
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

// Standard error's lines that refuse an editor.
int refusals_in(const std::string& output)
{
    int count = 0;
    for (size_t at = 0; (at = output.find(": no editor", at)) != std::string::npos; ++at)
        ++count;
    return count;
}

// Every case loads the library itself, in a process of its own: nothing is loaded before.
class PluginDisplay : public ::testing::Test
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

enum class DisplayState
{
    none,
    noServer,
    frozen,
    goneAfterTheLoad,
    goneWhileAnEditorIdles,
};

struct DisplayCase
{
    DisplayState state;
    const char* name;
    // Editor requests refused in one line each.
    int refusals;
};

const DisplayCase displayCases[] = {
    {DisplayState::none, "none", 1},
    {DisplayState::noServer, "no server", 1},
    {DisplayState::frozen, "frozen", 0},
    {DisplayState::goneAfterTheLoad, "gone after the load", 1},
    {DisplayState::goneWhileAnEditorIdles, "gone while an editor idles", 1},
};

// The host of one case: loads the library, makes, plays, saves, restores and closes instances, asks for an
// editor (not of a frozen server, which only an editor request may wait on), and ends with exit() of its
// chosen status while one instance is still open. A step that fails ends it with another status.
[[noreturn]] void host_with_display(const DisplayCase& row)
{
    std::unique_ptr<ui_child::BareXServer> server;
    if (row.state == DisplayState::goneAfterTheLoad || row.state == DisplayState::goneWhileAnEditorIdles)
    {
        server = std::make_unique<ui_child::BareXServer>();
        if (server->display().empty())
            std::exit(chosenStatus); // no Xvfb: nothing to lose
        setenv("DISPLAY", server->display().c_str(), 1);
    }
    std::unique_ptr<FrozenDisplay> frozen;
    if (row.state == DisplayState::frozen)
    {
        frozen = std::make_unique<FrozenDisplay>();
        setenv("DISPLAY", frozen->display().c_str(), 1);
    }
    if (row.state == DisplayState::none)
        unsetenv("DISPLAY");
    if (row.state == DisplayState::noServer)
        setenv("DISPLAY", display_without_server().c_str(), 1);
    const auto server_ends = [&]
    {
        kill(server->pid(), SIGTERM);
        for (int tries = 0; tries < 6000 && viewable_windows(server->display()) >= 0; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };

    TestHost host;
    if (!host.load(TW3_VST_PLUGIN))
        std::_Exit(20);
    if (row.state == DisplayState::goneAfterTheLoad)
        server_ends();
    std::unique_ptr<HostedPlugin> saved = switched_on(host);
    std::unique_ptr<HostedPlugin> restored = switched_on(host);
    if (!saved || !restored)
        std::_Exit(21);
    if (row.state == DisplayState::goneWhileAnEditorIdles)
    {
        const int before = viewable_windows(server->display());
        restored->editGetRect();
        restored->editOpen(nullptr);
        for (int round = 0; round < 20; ++round)
            restored->editIdle();
        if (viewable_windows(server->display()) <= before)
            std::_Exit(22); // the editor was not shown before the display went
        server_ends();
        for (int round = 0; round < 50; ++round)
            restored->editIdle();
    }
    if (play_note(*saved) <= audible)
        std::_Exit(23);
    saved->setParameter(0, 0.25f);
    restored->setChunk(saved->getChunk());
    if (std::abs(restored->getParameter(0) - 0.25f) > 1e-3f)
        std::_Exit(24);
    if (play_note(*restored) <= audible)
        std::_Exit(25);
    if (row.state != DisplayState::frozen)
    {
        if (row.state == DisplayState::goneWhileAnEditorIdles)
            restored->editClose();
        saved->editGetRect();
        saved->editOpen(nullptr);
        saved->editIdle();
        saved->editClose();
    }
    if (frozen && frozen->connectionsTaken() != 0)
        std::_Exit(26); // something reached the frozen display
    saved.reset();
    std::fflush(stdout);
    std::exit(chosenStatus);
}

const char* const stageFaults[] = {
    "the library did not load",
    "no instance was made",
    "the editor was not shown at first",
    "the first note was silent",
    "the restore lost the value",
    "the restored instance's note was silent",
    "the frozen display was connected to",
};

// Loading the library, and a scanner's whole pass over it (load, entry, open, close, unload), starts no
// thread that stays, opens no socket and runs no program; the display it is given, one that never answers,
// is never connected to.
TEST_F(PluginDisplay, LoadingTheLibraryReachesNothingOutsideTheProcess)
{
    if (ui_child::is_child())
    {
        signal(SIGCHLD, count_child);
        FrozenDisplay frozen;
        setenv("DISPLAY", frozen.display().c_str(), 1);
        const Reach before = reach_now();
        auto host = std::make_unique<TestHost>();
        if (!host->load(TW3_VST_PLUGIN))
            std::_Exit(20);
        const Reach loaded = reach_now();
        std::printf("| the library's load | %+d | %+d | %d | %d |\n", loaded.threads - before.threads,
                    loaded.sockets - before.sockets, loaded.childrenEnded - before.childrenEnded,
                    frozen.connectionsTaken());
        host->createInstance().reset();
        host.reset();
        // The helpers end on their own as soon as their work is done: waited for, not timed.
        step_until([&] { return reach_now().threads <= before.threads; },
                   [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
        const Reach scanned = reach_now();
        std::printf("| a scanner's pass | %+d | %+d | %d | %d |\n", scanned.threads - before.threads,
                    scanned.sockets - before.sockets, scanned.childrenEnded - before.childrenEnded,
                    frozen.connectionsTaken());
        const bool none = loaded.threads == before.threads && loaded.sockets == before.sockets &&
                          scanned.threads == before.threads && scanned.sockets == before.sockets &&
                          scanned.childrenEnded == before.childrenEnded && frozen.connectionsTaken() == 0;
        std::fflush(stdout);
        std::_Exit(none ? 0 : 1);
    }
    const ui_child::Outcome outcome = ui_child::run_as_child();
    std::printf(
        "| after | threads | sockets | programs run | display connections |\n| --- | --- | --- | --- | --- "
        "|\n%s",
        outcome.output.c_str());
    EXPECT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.status, 0) << outcome.output;
}

// Each display state against the whole of a host's life: the host ends with the status it chose, having
// played, saved and restored throughout, and each editor that could not be shown was refused in one line.
TEST_F(PluginDisplay, ADisplayThatIsAbsentStaleFrozenOrGoneNeverEndsTheHost)
{
    if (ui_child::is_child())
    {
        const char* asked = std::getenv(caseVariable);
        host_with_display(displayCases[std::min<size_t>(asked ? std::strtoul(asked, nullptr, 10) : 0,
                                                        std::size(displayCases) - 1)]);
    }
    std::printf("| display | host ended with | editors refused |\n| --- | --- | --- |\n");
    for (size_t k = 0; k < std::size(displayCases); ++k)
    {
        const DisplayCase& row = displayCases[k];
        SCOPED_TRACE(row.name);
        const ui_child::Outcome outcome =
            ui_child::run_as_child({std::string(caseVariable) + "=" + std::to_string(k)});
        const int refusals = refusals_in(outcome.output);
        std::printf("| %s | %s %d | %d |\n", row.name, outcome.exited ? "status" : "no status",
                    outcome.status, refusals);
        EXPECT_TRUE(outcome.exited) << outcome.output;
        EXPECT_EQ(outcome.status, chosenStatus)
            << (outcome.status >= 20 && outcome.status < 27 ? stageFaults[outcome.status - 20] : "") << "\n"
            << outcome.output;
        EXPECT_EQ(refusals, row.refusals) << outcome.output;
        // One line each: the refusal says why and that the instrument plays on.
        if (row.refusals > 0)
        {
            EXPECT_NE(outcome.output.find("; the instrument still plays\n"), std::string::npos)
                << outcome.output;
        }
    }
}
} // namespace plugin_display
