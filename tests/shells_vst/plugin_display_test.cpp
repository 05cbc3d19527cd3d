// The plug-in and the display: loading the library reaches nothing outside the process (no display
// connection, no thread, no program), and a display that is not set, has no server, is frozen or goes away
// never hangs, ends or crashes the host: making, playing, saving, restoring and closing instances never touch
// it, an editor that cannot be shown is refused in one line, and the process ends as the host chose. Each
// case runs in a process of its own (this test program again), whose first load of the library is the one
// measured and whose end shows as its status.
#include <dirent.h>
#include <dlfcn.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "asked_count.h"
#include "child_process.h"
#include "display_host.h"
#include "plugin_fixture.h"
#include "shared_segments.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/XShm.h>

// Named: the test files of a suite may be compiled as one.
namespace plugin_display
{
constexpr const char* caseVariable = "TW3_DISPLAY_CASE";
using display_host::asked_case;
using display_host::block;
using display_host::entries_of;
using display_host::load_or_end;
using display_host::own_server;
using display_host::show_editor;
using display_host::switched_on;
using display_host::switched_on_or_end;
using display_host::viewable_windows;
constexpr float audible = 1e-3f;
// The status every case's host chooses for its exit.
constexpr int chosenStatus = 7;

// What a host process has reaching outside it: its threads, its sockets, and the children it has seen end.
std::atomic<int> childrenEnded{0};
void count_child(int)
{
    childrenEnded.fetch_add(1);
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
        // A host that ends by exit() with a request still left on the display ends past this guard: its
        // socket's file goes then, after the plug-in's exit has looked at the display.
        if (!display_.empty() && path_.size() < sizeof leftPath)
        {
            std::memcpy(leftPath, path_.c_str(), path_.size() + 1);
            std::atexit(
                []
                {
                    if (leftPath[0] != '\0')
                        unlink(leftPath);
                });
        }
    }
    ~FrozenDisplay() { close_it(); }
    // Before an _Exit, which no guard outlives.
    void close_it()
    {
        if (display_.empty())
            return;
        close(socket_);
        unlink(path_.c_str());
        display_.clear();
        leftPath[0] = '\0';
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
    static inline char leftPath[108] = {};
};

// A display number no server holds.
std::string display_without_server()
{
    for (int number = 8000 + getpid() % 1000;; ++number)
        if (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) != 0)
            return ":" + std::to_string(number);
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

// Standard error's lines that refuse an editor, but those that refuse it only until the broken window system
// has gone (after a return, a request asked again draws it).
int refusals_in(const std::string& output)
{
    int count = 0;
    for (size_t at = 0; (at = output.find(": no editor", at)) != std::string::npos; ++at)
        count += output.compare(at, 15, ": no editor yet") != 0 ? 1 : 0;
    return count;
}

// Every case loads the library itself, in a process of its own: nothing is loaded before.
class PluginDisplay : public display_host::PlayedScripts
{
};

enum class DisplayState
{
    none,
    noServer,
    frozen,
    goneAfterTheLoad,
    goneWhileAnEditorIdles,
    // The same, the instance that asks for the editor made once the display went.
    goneWhileAnEditorIdlesThenMade,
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
    {DisplayState::goneWhileAnEditorIdlesThenMade,
     "gone while an editor idles, the asking instance made after", 1},
};

// The host's first steps: the library loaded (else status 20), an instance made and switched on (else 21),
// and its editor shown.
std::unique_ptr<HostedPlugin> shown_in(TestHost& host)
{
    load_or_end(host);
    std::unique_ptr<HostedPlugin> plugin = switched_on_or_end(host);
    show_editor(*plugin);
    return plugin;
}

// The host of one case: loads the library, makes, plays, saves, restores and closes instances, asks for an
// editor (not of a frozen server, which only an editor request may wait on), and ends with exit() of its
// chosen status while one instance is still open. A step that fails ends it with another status.
[[noreturn]] void host_with_display(const DisplayCase& row)
{
    const bool goneWhileIdling = row.state == DisplayState::goneWhileAnEditorIdles ||
                                 row.state == DisplayState::goneWhileAnEditorIdlesThenMade;
    std::unique_ptr<ui_child::BareXServer> server;
    if (row.state == DisplayState::goneAfterTheLoad || goneWhileIdling)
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
    if (goneWhileIdling)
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
        if (row.state == DisplayState::goneWhileAnEditorIdlesThenMade)
        {
            saved = switched_on(host);
            if (!saved)
                std::_Exit(21);
        }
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
        if (goneWhileIdling)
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
        frozen.close_it();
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
        host_with_display(displayCases[asked_case(caseVariable, std::size(displayCases))]);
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
// The server under open editors ends, and perhaps comes back on the same number; then the host asks for an
// editor again, or exits. Every host call returns at once (nothing of ours waits on the broken connection),
// the host ends as it chose, and once the display is back an editor is drawn, whatever instances live.
enum class EditorsAtTheBreak
{
    one,
    two,
    opening,
    closing,
    // The first instance's editor open; another's only sized (a GUI made ready, never opened), which stays
    // so.
    anotherOnlySized,
    // Both open; the other's stays open through the break and after (closed once the first was refused).
    anotherStillOpen,
};
enum class Afterwards
{
    sameInstanceAsks,
    newInstanceAfterTheLast,
    exitFromMain,
    exitFromAnotherThread,
};
struct BreakCase
{
    EditorsAtTheBreak editors;
    bool serverComesBack;
    Afterwards afterwards;
};

const char* const editorsNames[] = {"one editor",
                                    "two editors",
                                    "an editor being opened",
                                    "an editor being closed",
                                    "one editor, another instance only sized",
                                    "one editor, another instance's editor still open"};
const char* const afterwardsNames[] = {"the same instance asks", "a new instance after the last closed",
                                       "exit from main", "exit from another thread"};

std::vector<BreakCase> break_cases()
{
    std::vector<BreakCase> cases;
    for (const EditorsAtTheBreak editors :
         {EditorsAtTheBreak::one, EditorsAtTheBreak::two, EditorsAtTheBreak::opening,
          EditorsAtTheBreak::closing, EditorsAtTheBreak::anotherOnlySized,
          EditorsAtTheBreak::anotherStillOpen})
        for (const bool back : {false, true})
            for (const Afterwards afterwards :
                 {Afterwards::sameInstanceAsks, Afterwards::newInstanceAfterTheLast, Afterwards::exitFromMain,
                  Afterwards::exitFromAnotherThread})
                cases.push_back({editors, back, afterwards});
    return cases;
}

// The longest any one host call may take. A call that waited on the broken connection would wait for ever;
// one that starts JUCE afresh takes a few tenths of a second alone, and up to 8 s under the sanitizers beside
// the whole suite on 8 cores.
constexpr double callBoundSeconds = 15.0;
double longestCall = 0.0;

template <typename Call> void timed(Call&& call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    longestCall = std::max(longestCall,
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

[[noreturn]] void end_as_chosen()
{
    std::printf("longest call: %.3f s\n", longestCall);
    std::fflush(stdout);
    if (longestCall > callBoundSeconds)
        std::_Exit(30);
    std::exit(chosenStatus);
}

[[noreturn]] void host_through_a_break(const BreakCase& row)
{
    auto server = own_server(chosenStatus);
    const std::string display = server->display();
    const int number = server->number();
    TestHost host;
    load_or_end(host);
    std::unique_ptr<HostedPlugin> first = switched_on_or_end(host);
    std::unique_ptr<HostedPlugin> second = switched_on_or_end(host);
    const auto show = [](HostedPlugin& plugin)
    {
        timed([&] { plugin.editGetRect(); });
        timed([&] { plugin.editOpen(nullptr); });
        for (int round = 0; round < 10; ++round)
            timed([&] { plugin.editIdle(); });
    };
    const auto server_ends = [&]
    {
        kill(server->pid(), SIGKILL);
        for (int tries = 0; tries < 6000 && viewable_windows(display) >= 0; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    const bool secondOnlySized = row.editors == EditorsAtTheBreak::anotherOnlySized;
    const bool secondStaysOpen = row.editors == EditorsAtTheBreak::anotherStillOpen;
    if (row.editors != EditorsAtTheBreak::opening)
        show(*first);
    if (row.editors == EditorsAtTheBreak::two || secondStaysOpen)
        show(*second);
    if (secondOnlySized)
        timed([&] { second->editGetRect(); });
    if (row.editors != EditorsAtTheBreak::opening && viewable_windows(display) <= 0)
        std::_Exit(22);
    if (row.editors == EditorsAtTheBreak::opening)
    {
        timed([&] { first->editGetRect(); });
        kill(server->pid(), SIGKILL);
        timed([&] { first->editOpen(nullptr); });
        server_ends();
    }
    else if (row.editors == EditorsAtTheBreak::closing)
    {
        kill(server->pid(), SIGKILL);
        timed([&] { first->editClose(); });
        server_ends();
    }
    else
        server_ends();
    for (int round = 0; round < 20; ++round)
        for (HostedPlugin* plugin : {first.get(), second.get()})
            timed([&] { plugin->editIdle(); });
    if (play_note(*first) <= audible)
        std::_Exit(23);
    timed([&] { first->editClose(); });
    if (!secondOnlySized && !secondStaysOpen)
        timed([&] { second->editClose(); });
    if (row.serverComesBack)
    {
        server.reset();
        server = std::make_unique<ui_child::BareXServer>("640x480x24", number);
        if (server->display() != display)
            std::_Exit(31);
    }
    switch (row.afterwards)
    {
    case Afterwards::exitFromMain:
        end_as_chosen();
    case Afterwards::exitFromAnotherThread:
        std::thread([] { end_as_chosen(); }).detach();
        for (;;)
            pause();
    case Afterwards::sameInstanceAsks:
        show(*first);
        // Refused while an editor of the broken connection is open; asked again once that one is closed.
        if (secondStaysOpen)
        {
            if (viewable_windows(display) > 0)
                std::_Exit(34);
            timed([&] { second->editClose(); });
            show(*first);
        }
        break;
    case Afterwards::newInstanceAfterTheLast:
        timed([&] { first.reset(); });
        timed([&] { second.reset(); });
        first = switched_on(host);
        if (!first)
            std::_Exit(21);
        show(*first);
        break;
    }
    // A request made while the broken window system still went down is refused in its line: asked again.
    if (row.serverComesBack)
        step_until([&] { return viewable_windows(display) > 0; },
                   [&]
                   {
                       timed([&] { first->editClose(); });
                       std::this_thread::sleep_for(std::chrono::milliseconds(20));
                       show(*first);
                   });
    const bool drawn = viewable_windows(display) > 0;
    if (drawn != row.serverComesBack)
        std::_Exit(drawn ? 32 : 33);
    timed([&] { first->editClose(); });
    end_as_chosen();
}

const char* const breakFaults[] = {
    "a call took longer than its bound",
    "the server did not come back on its number",
    "an editor was shown with no display",
    "no editor was drawn once the display was back",
    "an editor was drawn while one of the broken connection was still open",
};

TEST_F(PluginDisplay, EveryCallReturnsAfterTheDisplayBreaksAndAnEditorIsDrawnOnceItIsBack)
{
    const std::vector<BreakCase> cases = break_cases();
    if (ui_child::is_child())
    {
        host_through_a_break(cases[asked_case(caseVariable, cases.size())]);
    }
    std::printf("| editors at the break | server | afterwards | host ended with | longest call |\n"
                "| --- | --- | --- | --- | --- |\n");
    for (size_t k = 0; k < cases.size(); ++k)
    {
        const BreakCase& row = cases[k];
        const std::string name = std::string(editorsNames[static_cast<int>(row.editors)]) + ", " +
                                 (row.serverComesBack ? "dies and comes back" : "dies") + ", " +
                                 afterwardsNames[static_cast<int>(row.afterwards)];
        SCOPED_TRACE(name);
        const ui_child::Outcome outcome =
            ui_child::run_as_child({std::string(caseVariable) + "=" + std::to_string(k)});
        const size_t at = outcome.output.find("longest call: ");
        const std::string longest = at == std::string::npos ? "-" : outcome.output.substr(at + 14, 7);
        std::printf("| %s | %s | %s | %s %d | %s |\n", editorsNames[static_cast<int>(row.editors)],
                    row.serverComesBack ? "dies, comes back" : "dies",
                    afterwardsNames[static_cast<int>(row.afterwards)],
                    outcome.exited ? "status" : "no status", outcome.status, longest.c_str());
        EXPECT_TRUE(outcome.exited) << outcome.output;
        EXPECT_EQ(outcome.status, chosenStatus)
            << (outcome.status >= 20 && outcome.status < 27   ? stageFaults[outcome.status - 20]
                : outcome.status >= 30 && outcome.status < 35 ? breakFaults[outcome.status - 30]
                                                              : "")
            << "\n"
            << outcome.output;
        // The host's own handler never sees a break of ours: Xlib's default one would end it.
        EXPECT_EQ(outcome.output.find("XIO"), std::string::npos) << outcome.output;
        // A request while the display is away is refused in its line.
        if (!row.serverComesBack && (row.afterwards == Afterwards::sameInstanceAsks ||
                                     row.afterwards == Afterwards::newInstanceAfterTheLast))
        {
            EXPECT_GE(refusals_in(outcome.output), 1) << outcome.output;
        }
        // While an editor of the broken connection is open, the refusal says what to do.
        if (row.editors == EditorsAtTheBreak::anotherStillOpen &&
            row.afterwards == Afterwards::sameInstanceAsks)
        {
            EXPECT_NE(outcome.output.find("close the editors that were open when it broke"),
                      std::string::npos)
                << outcome.output;
        }
    }
}
// The host's own IO error handlers around ours, set at every moment a host may set them, chaining to the one
// before or not: each break runs each handler at most once and ends where it would end without the plug-in.
// A break of the host's own connection reaches its handlers as without us; a break of ours reaches a host's
// handler only when the host set it after our window system started (it then stands in front).
enum class HostHandlers
{
    endingSetBeforeTheLoad,
    chainingToXlibsSetBeforeTheLoad,
    chainingSetWhileAnEditorIsOpen,
    chainingSetAfterTheLastInstanceWent,
    chainingSetAfterTheLastInstanceWentOurBreak,
};
struct HandlerCase
{
    HostHandlers handlers;
    const char* name;
    int status;
    int firstRuns;
    int laterRuns;
};
// The status the host's first handler ends the process with.
constexpr int hostHandlerStatus = 50;
const HandlerCase handlerCases[] = {
    {HostHandlers::endingSetBeforeTheLoad, "one ending handler set before the load; the host's break", 50, 1,
     0},
    {HostHandlers::chainingToXlibsSetBeforeTheLoad,
     "one handler chaining to Xlib's set before the load; the host's break", 1, 1, 0},
    {HostHandlers::chainingSetWhileAnEditorIsOpen,
     "an ending one before the load, a chaining one while an editor is open; the host's break", 50, 1, 1},
    {HostHandlers::chainingSetAfterTheLastInstanceWent,
     "an ending one before the load, a chaining one after the last instance went, an editor again; the "
     "host's break",
     50, 1, 1},
    {HostHandlers::chainingSetAfterTheLastInstanceWentOurBreak, "the same; our connection's break",
     chosenStatus, 0, 1},
};

XIOErrorHandler beforeFirst = nullptr;
XIOErrorHandler beforeLater = nullptr;

void say(const char* line)
{
    (void)!write(1, line, std::strlen(line));
}

int first_ending(Display*)
{
    say("first handler ran\n");
    std::_Exit(hostHandlerStatus);
}

int first_chaining(Display* display)
{
    say("first handler ran\n");
    return beforeFirst != nullptr ? beforeFirst(display) : 0;
}

int later_chaining(Display* display)
{
    say("later handler ran\n");
    return beforeLater != nullptr ? beforeLater(display) : 0;
}

[[noreturn]] void host_with_handlers(const HandlerCase& row)
{
    ui_child::BareXServer server;
    if (server.display().empty())
        std::exit(row.status); // no Xvfb: nothing to break
    setenv("DISPLAY", server.display().c_str(), 1);
    beforeFirst = XSetIOErrorHandler(
        row.handlers == HostHandlers::chainingToXlibsSetBeforeTheLoad ? first_chaining : first_ending);
    Display* own = XOpenDisplay(server.display().c_str());
    if (own == nullptr)
        std::_Exit(20);
    TestHost host;
    std::unique_ptr<HostedPlugin> plugin = shown_in(host);
    if (row.handlers == HostHandlers::chainingSetWhileAnEditorIsOpen)
        beforeLater = XSetIOErrorHandler(later_chaining);
    if (row.handlers == HostHandlers::chainingSetAfterTheLastInstanceWent ||
        row.handlers == HostHandlers::chainingSetAfterTheLastInstanceWentOurBreak)
    {
        plugin->editClose();
        plugin.reset();
        // The window system goes with the last instance, on a helper: its display connection closes.
        step_until([&] { return entries_of("/proc/self/fd", true) <= 1; },
                   [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
        beforeLater = XSetIOErrorHandler(later_chaining);
        plugin = switched_on(host);
        if (!plugin)
            std::_Exit(21);
        show_editor(*plugin);
    }
    kill(server.pid(), SIGKILL);
    while (viewable_windows(server.display()) >= 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (row.handlers == HostHandlers::chainingSetAfterTheLastInstanceWentOurBreak)
    {
        for (int round = 0; round < 20; ++round)
            plugin->editIdle();
        plugin->editClose();
        std::fflush(stdout);
        std::exit(chosenStatus);
    }
    XSync(own, False);
    std::_Exit(24); // Xlib's exit for the host's own connection did not come
}

int lines_in(const std::string& output, const std::string& line)
{
    int count = 0;
    for (size_t at = 0; (at = output.find(line, at)) != std::string::npos; at += line.size())
        ++count;
    return count;
}

TEST_F(PluginDisplay, EachBreakRunsEachHandlerOnceAndEndsWhereItWouldWithoutThePlugin)
{
    if (ui_child::is_child())
    {
        host_with_handlers(handlerCases[asked_case(caseVariable, std::size(handlerCases))]);
    }
    std::printf("| host's handlers | ended with | first handler ran | later handler ran |\n| --- | --- | --- "
                "| --- |\n");
    for (size_t k = 0; k < std::size(handlerCases); ++k)
    {
        const HandlerCase& row = handlerCases[k];
        SCOPED_TRACE(row.name);
        const ui_child::Outcome outcome =
            ui_child::run_as_child({std::string(caseVariable) + "=" + std::to_string(k)});
        const int first = lines_in(outcome.output, "first handler ran");
        const int later = lines_in(outcome.output, "later handler ran");
        std::printf("| %s | %s %d | %d | %d |\n", row.name, outcome.exited ? "status" : "no status",
                    outcome.status, first, later);
        EXPECT_TRUE(outcome.exited) << outcome.output;
        EXPECT_EQ(outcome.status, row.status) << outcome.output;
        EXPECT_EQ(first, row.firstRuns) << outcome.output;
        EXPECT_EQ(later, row.laterRuns) << outcome.output;
    }
}

// A host whose IO error handler, set before the load, leaves every break of its own connections by longjmp,
// as programs that survive a lost connection do. Its connections to a second server break one after the
// other, with a break of ours between two of them or none: each of the host's breaks reaches its handler, and
// the host ends as it chose; the same host without the plug-in alongside. A host may also close a connection
// that broke and open another, which Xlib places at the address the closed one had, and which breaks in turn
// from deeper down the host's stack: its break reaches the host's handler as the first one did. Many threads
// of the host alive at once may do so each with a connection of its own, the host's handler leaving by
// longjmp or returning (its exit handler on each connection returning too).
struct JumpingHandlerCase
{
    const char* name;
    bool withPlugin;
    int hostBreaks;
    // Ours breaks after this many of the host's (-1: never).
    int oursAfter;
    // The host's last break is of a connection opened at the address of the one that broke before it.
    bool reopened;
    // Threads of the host, each breaking its own connections so (1: the main thread alone).
    int threads = 1;
    bool returning = false;
    // Once ours broke and its editor was closed, the host asks for an editor, refused in one line.
    bool asksAfterOurs = false;
};
// More threads than the plug-in once kept marks for.
constexpr int manyHostThreads = 70;
const JumpingHandlerCase jumpingHandlerCases[] = {
    {"without the plug-in, two of the host's breaks", false, 2, -1, false},
    {"two of the host's breaks", true, 2, -1, false},
    {"three of the host's breaks", true, 3, -1, false},
    {"one of the host's, ours, one of the host's", true, 2, 1, false},
    {"one of the host's, ours, its editor closed and one asked for, one of the host's", true, 2, 1, false, 1,
     false, true},
    {"without the plug-in, a new connection at a freed address breaks from deeper down", false, 2, -1, true},
    {"a new connection at a freed address breaks from deeper down", true, 2, -1, true},
    {"without the plug-in, 70 threads, each a new connection breaking from deeper down", false, 2, -1, true,
     manyHostThreads},
    {"70 threads, each a new connection breaking from deeper down", true, 2, -1, true, manyHostThreads},
    {"without the plug-in, 70 threads, each a new connection breaking from deeper down, the handler "
     "returning",
     false, 2, -1, true, manyHostThreads, true},
    {"70 threads, each a new connection breaking from deeper down, the handler returning", true, 2, -1, true,
     manyHostThreads, true},
};

thread_local sigjmp_buf hostsJump;

int jumping_handler(Display*)
{
    say("host handler ran\n");
    siglongjmp(hostsJump, 1);
}

// A host's handler that returns, and its exit handler on a connection, which returns too: the host lives on.
int returning_handler(Display*)
{
    say("host handler ran\n");
    return 0;
}

void returning_exit_handler(Display*, void*)
{
    say("exit handler ran\n");
}

// Whether the host's call on `display` found its break, and its handler jumped back here.
bool jumped_back_from(Display* display)
{
    if (sigsetjmp(hostsJump, 1) != 0)
        return true;
    XSync(display, False);
    return false;
}

// The same, `depth` frames further down the stack.
bool jumped_back_from_deeper(Display* display, int depth)
{
    volatile char frame[256] = {};
    const bool jumped = depth == 0 ? jumped_back_from(display) : jumped_back_from_deeper(display, depth - 1);
    frame[0] = jumped;
    return frame[0] != 0;
}

// Each thread of the host counts here, and waits until all have.
class ThreadsMeet
{
public:
    explicit ThreadsMeet(int threads) : threads_(threads) {}
    void arrive_and_wait()
    {
        const int round = (arrived_.fetch_add(1) / threads_) + 1;
        while (arrived_.load() < round * threads_)
            std::this_thread::yield();
    }

private:
    const int threads_;
    std::atomic<int> arrived_{0};
};

[[noreturn]] void host_threads_whose_connections_break(const JumpingHandlerCase& row)
{
    ui_child::BareXServer ours;
    ui_child::BareXServer hosts;
    ui_child::BareXServer later;
    if (ours.display().empty() || hosts.display().empty() || later.display().empty())
        std::exit(chosenStatus); // no Xvfb: nothing to break
    setenv("DISPLAY", ours.display().c_str(), 1);
    // A host whose threads each use a connection of their own sets up Xlib's threads first.
    XInitThreads();
    XSetIOErrorHandler(row.returning ? returning_handler : jumping_handler);
    std::vector<Display*> own;
    for (int k = 0; k < row.threads; ++k)
        if (Display* const display = XOpenDisplay(hosts.display().c_str()))
            own.push_back(display);
    if (static_cast<int>(own.size()) != row.threads)
        std::_Exit(20);
    TestHost host;
    std::unique_ptr<HostedPlugin> plugin;
    if (row.withPlugin)
    {
        if (!host.load(TW3_VST_PLUGIN))
            std::_Exit(20);
        plugin = switched_on(host);
        if (!plugin)
            std::_Exit(21);
        show_editor(*plugin);
        if (viewable_windows(ours.display()) <= 0)
            std::_Exit(22);
    }
    kill(hosts.pid(), SIGKILL);
    while (viewable_windows(hosts.display()) >= 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Each thread breaks its connection, closes it and opens another, all alive at once; the later server
    // then dies, and each breaks its new connection from deeper down its stack.
    ThreadsMeet meet(row.threads + 1);
    std::atomic<int> misses{0};
    std::atomic<int> atFreedAddresses{0};
    const auto break_own = [&](Display* display, int depth)
    {
        if (row.returning)
        {
            XSetIOErrorExitHandler(display, returning_exit_handler, nullptr);
            XSync(display, False);
        }
        else if (!jumped_back_from_deeper(display, depth))
            misses.fetch_add(1);
    };
    std::vector<std::thread> threads;
    for (int k = 0; k < row.threads; ++k)
        threads.emplace_back(
            [&, k]
            {
                meet.arrive_and_wait();
                break_own(own[k], 0);
                XCloseDisplay(own[k]);
                Display* const again = XOpenDisplay(later.display().c_str());
                if (again == nullptr)
                    std::_Exit(20);
                if (again == own[k])
                    atFreedAddresses.fetch_add(1);
                meet.arrive_and_wait();
                meet.arrive_and_wait();
                break_own(again, 8);
                meet.arrive_and_wait();
            });
    meet.arrive_and_wait();
    meet.arrive_and_wait();
    kill(later.pid(), SIGKILL);
    while (viewable_windows(later.display()) >= 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    meet.arrive_and_wait();
    meet.arrive_and_wait();
    for (std::thread& thread : threads)
        thread.join();
    if (plugin)
        plugin->editClose();
    std::printf("%d new connections at freed addresses\n", atFreedAddresses.load());
    std::fflush(stdout);
    std::exit(misses.load() == 0 ? chosenStatus : 24);
}

[[noreturn]] void host_whose_handler_jumps(const JumpingHandlerCase& row)
{
    if (row.threads > 1)
        host_threads_whose_connections_break(row);
    ui_child::BareXServer ours;
    ui_child::BareXServer hosts;
    ui_child::BareXServer later;
    if (ours.display().empty() || hosts.display().empty() || later.display().empty())
        std::exit(chosenStatus); // no Xvfb: nothing to break
    setenv("DISPLAY", ours.display().c_str(), 1);
    XSetIOErrorHandler(jumping_handler);
    std::vector<Display*> own;
    const int openedAtFirst = row.reopened ? row.hostBreaks - 1 : row.hostBreaks;
    for (int k = 0; k < openedAtFirst; ++k)
        if (Display* const display = XOpenDisplay(hosts.display().c_str()))
            own.push_back(display);
    if (static_cast<int>(own.size()) != openedAtFirst)
        std::_Exit(20);
    TestHost host;
    std::unique_ptr<HostedPlugin> plugin;
    if (row.withPlugin)
    {
        if (!host.load(TW3_VST_PLUGIN))
            std::_Exit(20);
        plugin = switched_on(host);
        if (!plugin)
            std::_Exit(21);
        show_editor(*plugin);
        if (viewable_windows(ours.display()) <= 0)
            std::_Exit(22);
    }
    kill(hosts.pid(), SIGKILL);
    while (viewable_windows(hosts.display()) >= 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int k = 0; k < row.hostBreaks; ++k)
    {
        if (row.reopened && k == row.hostBreaks - 1)
        {
            // Closed after its break, its record freed: the next connection's record takes its place.
            Display* const freed = own.back();
            XCloseDisplay(freed);
            Display* const again = XOpenDisplay(later.display().c_str());
            if (again != freed)
                std::_Exit(25);
            kill(later.pid(), SIGKILL);
            while (viewable_windows(later.display()) >= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!jumped_back_from_deeper(again, 8))
                std::_Exit(24);
            continue;
        }
        if (k == row.oursAfter)
        {
            kill(ours.pid(), SIGKILL);
            while (viewable_windows(ours.display()) >= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (int round = 0; round < 20; ++round)
                plugin->editIdle();
            if (row.asksAfterOurs)
            {
                plugin->editClose();
                show_editor(*plugin);
            }
        }
        // Survived: that connection is never called again.
        if (!jumped_back_from(own[k]))
            std::_Exit(24); // the break was not found
    }
    if (plugin)
        plugin->editClose();
    std::fflush(stdout);
    std::exit(chosenStatus);
}

TEST_F(PluginDisplay, AHostsHandlerThatLongjmpsIsReachedAtEveryBreakOfItsOwnConnections)
{
    if (ui_child::is_child())
    {
        host_whose_handler_jumps(
            jumpingHandlerCases[asked_case(caseVariable, std::size(jumpingHandlerCases))]);
    }
    std::printf("| host's breaks | ended with | host's handler ran |\n| --- | --- | --- |\n");
    for (size_t k = 0; k < std::size(jumpingHandlerCases); ++k)
    {
        const JumpingHandlerCase& row = jumpingHandlerCases[k];
        SCOPED_TRACE(row.name);
        // Under AddressSanitizer a freed record waits in quarantine before its memory is handed out again:
        // none, so that the next connection's record takes the place of the one closed, as without it.
        const char* const sanitizerOptions = std::getenv("ASAN_OPTIONS");
        const ui_child::Outcome outcome = ui_child::run_as_child(
            {std::string(caseVariable) + "=" + std::to_string(k),
             std::string("ASAN_OPTIONS=") + (sanitizerOptions != nullptr ? sanitizerOptions : "") +
                 (row.reopened ? ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0" : "")});
        const int ran = lines_in(outcome.output, "host handler ran");
        std::printf("| %s | %s %d | %d |\n", row.name, outcome.exited ? "status" : "no status",
                    outcome.status, ran);
        if (row.threads > 1)
        {
            const size_t at = outcome.output.find(" new connections at freed addresses");
            const size_t from = at == std::string::npos ? 0 : outcome.output.rfind('\n', at) + 1;
            if (at != std::string::npos)
                std::printf("(%s)\n", outcome.output.substr(from, at - from + 35).c_str());
        }
        EXPECT_TRUE(outcome.exited) << outcome.output;
        EXPECT_EQ(outcome.status, chosenStatus)
            << (outcome.status == 24   ? "a break was not found"
                : outcome.status == 25 ? "the new connection was not placed at the freed address"
                                       : "")
            << "\n"
            << outcome.output;
        EXPECT_EQ(ran, row.hostBreaks * row.threads) << outcome.output;
        EXPECT_EQ(refusals_in(outcome.output), row.asksAfterOurs ? 1 : 0) << outcome.output;
    }
}

// A host that lives on after a connection of its own broke: its IO error handler, set before the load,
// returns, and so does its exit handler on that connection. It then asks the broken connection for an
// extension, closes our instance and ends as it chose. Its connection goes to a second server, opened once
// our editor is drawn or before the load (its exit handler set then too), or to the server of our editor,
// which dies under both. It meets what Xlib and libXext do and say without the plug-in: each of its handlers
// once, libXext's line when the extension reads as missing, and its status; the same host without the plug-in
// alongside, each round a process of its own.
//
// Xlib's query of an extension on a broken connection reads the server's answer from a reply that never came,
// left as the stack held it: whatever earlier calls left there reads as the extension missing (libXext then
// says so) or present, from round to round, with or without the plug-in. Present, libXext's set-up of the
// generic events extension frees its record of that connection as its own query fails, and leaves it in its
// list of connections, which every later close of any connection of the process walks. The host's query is
// given each answer in turn, every round alike.
enum class BrokenQueryAnswer
{
    asTheStackHasIt,
    missing,
    present,
};
std::atomic<BrokenQueryAnswer> brokenQueryAnswer{BrokenQueryAnswer::asTheStackHasIt};
std::atomic<Display*> brokenQueryConnection{nullptr};
} // namespace plugin_display

// In place of Xlib's for the whole test program: every query goes to Xlib's, but one on the host's broken
// connection while a case pins its answer.
extern "C" Bool XQueryExtension(Display* display, const char* name, int* major, int* firstEvent,
                                int* firstError)
{
    using Query = Bool (*)(Display*, const char*, int*, int*, int*);
    static const auto xlibs = reinterpret_cast<Query>(dlsym(RTLD_NEXT, "XQueryExtension"));
    const plugin_display::BrokenQueryAnswer answer = plugin_display::brokenQueryAnswer.load();
    if (answer == plugin_display::BrokenQueryAnswer::asTheStackHasIt || display == nullptr ||
        display != plugin_display::brokenQueryConnection.load())
        return xlibs(display, name, major, firstEvent, firstError);
    const bool present = answer == plugin_display::BrokenQueryAnswer::present;
    // What a stale reply may hold: codes past the core protocol's.
    *major = present ? 140 : 0;
    *firstEvent = present ? 100 : 0;
    *firstError = present ? 160 : 0;
    return present ? True : False;
}

namespace plugin_display
{
enum class HostsConnection
{
    openedOnceTheEditorIsDrawn,
    openedBeforeTheLoad,
    toTheEditorsServer,
};
struct HostsBrokenConnectionCase
{
    const char* name;
    bool withPlugin;
    HostsConnection connection;
    BrokenQueryAnswer answer;
    // libXext's line for the missing extension.
    int lines;
    // The host waits, after its last close, for the editor helper's release of the window system (which
    // leaves JUCE parked on its live connection once the host's broke), before it exits.
    bool releasedBeforeTheExit = false;
};
const HostsBrokenConnectionCase hostsBrokenConnectionCases[] = {
    {"without the plug-in, opened once the editor is drawn, missing", false,
     HostsConnection::openedOnceTheEditorIsDrawn, BrokenQueryAnswer::missing, 1},
    {"opened once the editor is drawn, missing", true, HostsConnection::openedOnceTheEditorIsDrawn,
     BrokenQueryAnswer::missing, 1},
    {"opened before the load, missing", true, HostsConnection::openedBeforeTheLoad,
     BrokenQueryAnswer::missing, 1},
    {"to the editor's server, missing", true, HostsConnection::toTheEditorsServer, BrokenQueryAnswer::missing,
     1},
    {"without the plug-in, opened once the editor is drawn, present", false,
     HostsConnection::openedOnceTheEditorIsDrawn, BrokenQueryAnswer::present, 0},
    {"opened once the editor is drawn, present", true, HostsConnection::openedOnceTheEditorIsDrawn,
     BrokenQueryAnswer::present, 0},
    {"opened before the load, present", true, HostsConnection::openedBeforeTheLoad,
     BrokenQueryAnswer::present, 0},
    {"to the editor's server, present", true, HostsConnection::toTheEditorsServer, BrokenQueryAnswer::present,
     0},
    {"opened once the editor is drawn, present, the window system released before the exit", true,
     HostsConnection::openedOnceTheEditorIsDrawn, BrokenQueryAnswer::present, 0, true},
};
// Rounds of each case, side by side, each host a process of its own with servers of its own; more with
// TW3_HOST_BREAK_ROUNDS (every round of a case runs alike: a fault shows in the first).
constexpr int hostsBrokenConnectionsAtOnce = 4;
int host_break_rounds()
{
    return asked_count("TW3_HOST_BREAK_ROUNDS", hostsBrokenConnectionsAtOnce);
}

[[noreturn]] void host_living_on_after_its_break(const HostsBrokenConnectionCase& row)
{
    ui_child::BareXServer ours;
    ui_child::BareXServer hosts;
    if (ours.display().empty() || hosts.display().empty())
        std::exit(chosenStatus); // no Xvfb: nothing to break
    setenv("DISPLAY", ours.display().c_str(), 1);
    XSetIOErrorHandler(returning_handler);
    const bool toOurs = row.connection == HostsConnection::toTheEditorsServer;
    Display* own = nullptr;
    const auto open_own = [&]
    {
        own = XOpenDisplay((toOurs ? ours : hosts).display().c_str());
        if (own == nullptr)
            std::_Exit(20);
        XSetIOErrorExitHandler(own, returning_exit_handler, nullptr);
    };
    if (row.connection != HostsConnection::openedOnceTheEditorIsDrawn)
        open_own();
    TestHost host;
    std::unique_ptr<HostedPlugin> plugin;
    int threadsWithoutInstances = 0;
    if (row.withPlugin)
    {
        if (!host.load(TW3_VST_PLUGIN))
            std::_Exit(20);
        threadsWithoutInstances = entries_of("/proc/self/task", false);
        plugin = switched_on(host);
        if (!plugin)
            std::_Exit(21);
        show_editor(*plugin);
        if (viewable_windows(ours.display()) <= 0)
            std::_Exit(22);
    }
    if (row.connection == HostsConnection::openedOnceTheEditorIsDrawn)
        open_own();
    const ui_child::BareXServer& dying = toOurs ? ours : hosts;
    kill(dying.pid(), SIGKILL);
    while (viewable_windows(dying.display()) >= 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (plugin && toOurs)
        for (int round = 0; round < 20; ++round)
            plugin->editIdle();
    XSync(own, False);
    brokenQueryConnection.store(own);
    brokenQueryAnswer.store(row.answer);
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    if (XShmQueryVersion(own, &major, &minor, &pixmaps))
        std::_Exit(24); // the broken connection answered
    if (plugin)
    {
        plugin->editClose();
        plugin.reset();
    }
    // The editor helper releases the window system once the last instance went, and ends: the instance's
    // threads and the helper gone, JUCE's timer is left with it parked.
    if (row.releasedBeforeTheExit &&
        !step_until([&] { return entries_of("/proc/self/task", false) <= threadsWithoutInstances + 1; },
                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }))
        std::_Exit(23);
    std::fflush(stdout);
    std::exit(chosenStatus);
}

TEST_F(PluginDisplay, AHostLivingOnAfterItsOwnConnectionBrokeMeetsWhatXlibDoesWithoutThePlugin)
{
    if (ui_child::is_child())
    {
        host_living_on_after_its_break(
            hostsBrokenConnectionCases[asked_case(caseVariable, std::size(hostsBrokenConnectionCases))]);
    }
    const int rounds = host_break_rounds();
    std::printf("| host's connection, the extension | rounds ended with status 7 | host handler runs | exit "
                "handler runs | libXext's lines |\n| --- | --- | --- | --- | --- |\n");
    for (size_t k = 0; k < std::size(hostsBrokenConnectionCases); ++k)
    {
        const HostsBrokenConnectionCase& row = hostsBrokenConnectionCases[k];
        SCOPED_TRACE(row.name);
        // What libXext leaves to no one as it frees the wrong record is told to the leak checker.
        const std::string presentLeaks = std::string("LSAN_OPTIONS=suppressions=") + TW3_TEST_FIXTURES +
                                         "/freed_extension_record_leaks.supp";
        std::vector<std::string> environment = {std::string(caseVariable) + "=" + std::to_string(k)};
        if (row.answer == BrokenQueryAnswer::present)
            environment.push_back(presentLeaks);
        std::vector<ui_child::Outcome> outcomes(rounds);
        for (int first = 0; first < rounds; first += hostsBrokenConnectionsAtOnce)
        {
            std::vector<std::thread> running;
            for (int round = first; round < std::min(first + hostsBrokenConnectionsAtOnce, rounds); ++round)
                running.emplace_back([&, round] { outcomes[round] = ui_child::run_as_child(environment); });
            for (std::thread& round : running)
                round.join();
        }
        int chosen = 0;
        int handlerRuns = 0;
        int exitHandlerRuns = 0;
        int extensionLines = 0;
        for (const ui_child::Outcome& outcome : outcomes)
        {
            const int handler = lines_in(outcome.output, "host handler ran");
            const int exitHandler = lines_in(outcome.output, "exit handler ran");
            // The line names the host's server, whose number differs from round to round.
            const int extension =
                lines_in(outcome.output, "Xlib:  extension \"MIT-SHM\" missing on display \":");
            chosen += outcome.exited && outcome.status == chosenStatus ? 1 : 0;
            handlerRuns += handler;
            exitHandlerRuns += exitHandler;
            extensionLines += extension;
            EXPECT_TRUE(outcome.exited) << outcome.output;
            EXPECT_EQ(outcome.status, chosenStatus)
                << (outcome.status == 24 ? "the broken connection answered" : "") << "\n"
                << outcome.output;
            EXPECT_EQ(handler, 1) << outcome.output;
            EXPECT_EQ(exitHandler, 1) << outcome.output;
            EXPECT_EQ(extension, row.lines) << outcome.output;
        }
        std::printf("| %s | %d of %d | %d | %d | %d |\n", row.name, chosen, rounds, handlerRuns,
                    exitHandlerRuns, extensionLines);
    }
}

// The server dies at a spread moment of the process's first editor request, on the host's main thread or
// another: whatever the start was doing (opening its connections, JUCE's first round trips and its queries of
// the extensions, the editor's window), the host lives on and ends as it chose, and a request that found no
// display is refused in one line, ours alone. The moments are counted from the request, spread over the whole
// start, and from the moment JUCE's connection's socket opens, spread over the few milliseconds of its
// opening and of JUCE's first queries of the server's extensions (shared memory, screens): a break before a
// first query makes libXext say a line of its own as that query fails.
enum class BreakCountedFrom
{
    theRequest,
    juceConnects,
};
struct StartBreakRound
{
    BreakCountedFrom from;
    int microseconds;
    bool onMain;
};
constexpr int startBreakMoments = 16;
constexpr int startBreakSpreadMs = 300;
constexpr int queryBreakMoments = 12;
constexpr int queryBreakSpreadUs = 6000;

std::vector<StartBreakRound> start_break_rounds()
{
    std::vector<StartBreakRound> rounds;
    for (int k = 0; k < startBreakMoments; ++k)
        for (const bool onMain : {true, false})
            rounds.push_back(
                {BreakCountedFrom::theRequest, k * startBreakSpreadMs * 1000 / startBreakMoments, onMain});
    for (int k = 0; k < queryBreakMoments; ++k)
        for (const bool onMain : {true, false})
            rounds.push_back(
                {BreakCountedFrom::juceConnects, k * queryBreakSpreadUs / queryBreakMoments, onMain});
    return rounds;
}

std::string round_name(const StartBreakRound& round)
{
    return std::to_string(round.microseconds) + " us after " +
           (round.from == BreakCountedFrom::theRequest ? "the request" : "JUCE's connection opened") +
           ", on " + (round.onMain ? "the main thread" : "another thread");
}

[[noreturn]] void host_whose_display_dies_in_the_first_start(const StartBreakRound& round)
{
    ui_child::BareXServer server;
    if (server.display().empty())
        std::exit(chosenStatus); // no Xvfb: nothing to break
    setenv("DISPLAY", server.display().c_str(), 1);
    TestHost host;
    load_or_end(host);
    std::unique_ptr<HostedPlugin> plugin = switched_on_or_end(host);
    std::atomic<bool> requested{false};
    const auto request = [&]
    {
        plugin->editGetRect();
        plugin->editOpen(nullptr);
        for (int round = 0; round < 10; ++round)
            plugin->editIdle();
        plugin->editClose();
        requested.store(true);
    };
    // The start opens the window manager's connection, then JUCE's: both are open once two sockets more
    // than now are.
    const int sockets = entries_of("/proc/self/fd", true);
    std::thread killer(
        [&]
        {
            if (round.from == BreakCountedFrom::juceConnects)
                while (entries_of("/proc/self/fd", true) < sockets + 2 && !requested.load())
                    std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(round.microseconds));
            kill(server.pid(), SIGKILL);
        });
    if (round.onMain)
        request();
    else
        std::thread(request).join();
    killer.join();
    if (play_note(*plugin) <= audible)
        std::_Exit(23);
    plugin.reset();
    std::fflush(stdout);
    std::exit(chosenStatus);
}

// The lines of a child's output that are neither ours nor ones the test knows are not the plug-in's: the test
// program's own, written before the case runs, and the leak checker's account of the suppressions it used.
std::vector<std::string> lines_of_others(const std::string& output)
{
    const std::string testName = ui_child::current_test_name();
    const std::string knownLines[] = {
        "[==========] Running 1 test from 1 test suite.",
        "[----------] Global test environment set-up.",
        "[----------] 1 test from PluginDisplay",
        "[ RUN      ] " + testName,
        "Note: Google Test filter = " + testName,
        "-----------------------------------------------------",
        "Suppressions used:",
        "  count      bytes template",
        "the X display's connection broke inside Xlib's opening of it, before its first request, where Xlib "
        "cannot go on: the process ends as Xlib ends it",
        "",
    };
    // Besides the refusal, the plug-in's own lines: an exit that meets the editor helper still taking the
    // broken window system down names that helper, and one that meets the font helper's scan on a loaded
    // machine says it waits for it, or for JUCE's list of fonts that the scan holds.
    const std::string knownStarts[] = {"Running main() from ", "Tarnwell TW-3: no editor",
                                       "Tarnwell TW-3: the exit did not wait for the thread ",
                                       "Tarnwell TW-3: the exit waits for the font helper's scan ",
                                       "Tarnwell TW-3: the exit waits for JUCE's list of fonts, "};
    std::vector<std::string> others;
    size_t at = 0;
    while (at < output.size())
    {
        const size_t end = std::min(output.find('\n', at), output.size());
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        bool known = std::find(std::begin(knownLines), std::end(knownLines), line) != std::end(knownLines);
        for (const std::string& start : knownStarts)
            known = known || line.compare(0, start.size(), start) == 0;
        // A suppression's count: "      1        512 libXext.so".
        const size_t counted = line.find_first_not_of(" 0123456789");
        const std::string suppressed = counted != std::string::npos && counted > 0 ? line.substr(counted) : "";
        known = known || suppressed == "libXext.so" || suppressed == "libXrandr.so";
        if (!known)
            others.push_back(line);
    }
    return others;
}

TEST_F(PluginDisplay, ABreakDuringTheFirstStartIsRefusedInItsLineAndTheHostLivesOn)
{
    const std::vector<StartBreakRound> rounds = start_break_rounds();
    if (ui_child::is_child())
    {
        host_whose_display_dies_in_the_first_start(rounds[asked_case(caseVariable, rounds.size())]);
    }
    // Two children at a time, each with a server of its own, beside the rest of the suite. A connection that
    // broke inside its opening leaves Xext's record of it, which only its close would free, and libXrandr's
    // close of a connection whose query of it failed keeps the data it hung on it: the leak checker is told
    // so, and of nothing else.
    const std::string suppressions =
        std::string("LSAN_OPTIONS=suppressions=") + TW3_TEST_FIXTURES + "/broken_opening_leaks.supp";
    std::vector<ui_child::Outcome> outcomes(rounds.size());
    for (size_t k = 0; k < outcomes.size(); k += 2)
    {
        std::vector<std::thread> running;
        for (size_t j = k; j < std::min(k + 2, outcomes.size()); ++j)
            running.emplace_back(
                [&outcomes, &suppressions, j]
                {
                    outcomes[j] = ui_child::run_as_child(
                        {std::string(caseVariable) + "=" + std::to_string(j), suppressions});
                });
        for (std::thread& thread : running)
            thread.join();
    }
    int othersSaid = 0;
    for (size_t k = 0; k < outcomes.size(); ++k)
    {
        SCOPED_TRACE(round_name(rounds[k]));
        const ui_child::Outcome& outcome = outcomes[k];
        EXPECT_TRUE(outcome.exited) << outcome.output;
        const std::vector<std::string> others = lines_of_others(outcome.output);
        othersSaid += others.empty() ? 0 : 1;
        // A break inside the opening of a connection or its first round trips says nothing but ours; Xlib's
        // and its extensions' own lines included (libXext's for an extension its query found broken, Xlib's
        // for the events of one set up from the reply it never read).
        EXPECT_TRUE(others.empty()) << "said besides ours: " << (others.empty() ? "" : others.front()) << "\n"
                                    << outcome.output;
        // A break inside Xlib's opening, before the connection's first request, leaves Xlib nothing to go on
        // with: the process ends as Xlib ends it, saying so. Any other moment, the host lives on.
        if (outcome.status == 1 && outcome.output.find("before its first request") != std::string::npos)
        {
            std::printf("%s: the break came inside Xlib's opening\n", round_name(rounds[k]).c_str());
            continue;
        }
        EXPECT_EQ(outcome.status, chosenStatus)
            << (outcome.status >= 20 && outcome.status < 27 ? stageFaults[outcome.status - 20] : "") << "\n"
            << outcome.output;
        EXPECT_LE(refusals_in(outcome.output), 1) << outcome.output;
        EXPECT_EQ(outcome.output.find("XIO"), std::string::npos) << outcome.output;
    }
    std::printf("rounds with a line besides ours: %d of %zu\n", othersSaid, outcomes.size());
}
} // namespace plugin_display

namespace plugin_display
{

// The server stops (SIGSTOP) under an open editor, and another instance's editor request, on a second thread,
// waits on it as the host's own windows would. The first instance's idle calls, on the host's GUI thread,
// return at once all the while: they hand out nothing rather than wait for the request.
[[noreturn]] void host_idling_beside_a_held_request()
{
    ui_child::BareXServer server;
    if (server.display().empty())
        std::exit(chosenStatus); // no Xvfb: nothing to stop
    setenv("DISPLAY", server.display().c_str(), 1);
    TestHost host;
    load_or_end(host);
    std::unique_ptr<HostedPlugin> shown = switched_on_or_end(host);
    std::unique_ptr<HostedPlugin> asking = switched_on_or_end(host);
    show_editor(*shown);
    if (viewable_windows(server.display()) <= 0)
        std::_Exit(22);
    kill(server.pid(), SIGSTOP);
    bool heldThroughout = false;
    {
        display_host::HeldEditorRequest request(*asking);
        if (!request.held())
            std::_Exit(40); // the server did not hold the request
        for (int round = 0; round < 20; ++round)
            timed([&] { shown->editIdle(); });
        heldThroughout = !request.answered();
        kill(server.pid(), SIGCONT);
    }
    if (!heldThroughout)
        std::_Exit(40);
    std::printf("idle calls beside the held request: longest %.3f s\n", longestCall);
    shown->editClose();
    asking->editClose();
    std::fflush(stdout);
    // An idle call that waited for the request would have waited until the server went on, after them all.
    std::exit(chosenStatus);
}

TEST_F(PluginDisplay, AnIdleCallNeverWaitsBehindAnotherInstancesRequestHeldByAStoppedServer)
{
    if (ui_child::is_child())
        host_idling_beside_a_held_request();
    const ui_child::Outcome outcome = ui_child::run_as_child();
    EXPECT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.status, chosenStatus)
        << (outcome.status == 40 ? "the stopped server did not hold the request" : "") << "\n"
        << outcome.output;
}

// Xlib's calls of the whole process that take its global lock, made by a thread of the host's beside an
// editor request of ours held at the opening of its display (its server takes connections and never answers
// them). The host's thread has a working server of its own, which it asks the whole time.
[[noreturn]] void host_calling_xlib_beside_a_request_held_at_the_opening()
{
    ui_child::BareXServer server;
    if (server.display().empty())
        std::exit(chosenStatus); // no Xvfb: no working server for the host
    FrozenDisplay frozen;
    setenv("DISPLAY", frozen.display().c_str(), 1);
    Display* const own = XOpenDisplay(server.display().c_str());
    if (own == nullptr)
        std::_Exit(27);
    TestHost host;
    load_or_end(host);
    std::unique_ptr<HostedPlugin> asking = switched_on_or_end(host);
    using Clock = std::chrono::steady_clock;
    // When the host's call under way began (0 between calls), the calls made and the longest, in nanoseconds.
    std::atomic<long long> began{0};
    std::atomic<int> calls{0};
    std::atomic<long long> longest{0};
    std::atomic<bool> measuring{false};
    std::atomic<bool> stopping{false};
    const auto now_ns = [] { return static_cast<long long>(Clock::now().time_since_epoch().count()); };
    std::thread caller(
        [&]
        {
            int round = 0;
            while (!stopping.load())
            {
                const long long start = now_ns();
                began.store(start);
                XrmUniqueQuark();
                XrmStringToQuark(("host." + std::to_string(round++)).c_str());
                XInternAtom(own, "TW3_HOST_ATOM", False);
                const long long took = now_ns() - start;
                began.store(0);
                if (measuring.load())
                {
                    longest.store(std::max(longest.load(), took));
                    calls.fetch_add(1);
                }
            }
        });
    const auto in_call = [&]
    {
        const long long start = began.load();
        return start == 0 ? 0 : now_ns() - start;
    };
    constexpr long long boundNs = 1'000'000'000;
    display_host::HeldEditorRequest request(*asking);
    if (!request.held())
        std::_Exit(40);
    measuring.store(true);
    // Enough of the host's calls made while the request is held, or one that has waited past the bound.
    step_until([&] { return calls.load() >= 200 || in_call() >= boundNs; },
               [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
    const long long worst = std::max(longest.load(), in_call());
    std::printf("host's Xlib calls beside the held request: %d, longest %.3f s\n", calls.load(), worst / 1e9);
    std::fflush(stdout);
    if (worst >= boundNs || request.answered())
        std::_Exit(worst >= boundNs ? 41 : 40);
    stopping.store(true);
    caller.join();
    XCloseDisplay(own);
    // The request is left waiting on the frozen server, as the process ends.
    request.leave();
    std::exit(chosenStatus);
}

TEST_F(PluginDisplay, AHostsXlibCallsNeverWaitOnAnEditorRequestHeldAtTheOpeningOfAFrozenDisplay)
{
    if (ui_child::is_child())
        host_calling_xlib_beside_a_request_held_at_the_opening();
    const ui_child::Outcome outcome = ui_child::run_as_child();
    std::printf("%s", outcome.output.c_str());
    EXPECT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.status, chosenStatus)
        << (outcome.status == 41   ? "a host's Xlib call waited on the held request"
            : outcome.status == 40 ? "the frozen server did not hold the request"
                                   : "")
        << "\n"
        << outcome.output;
}
} // namespace plugin_display

namespace plugin_display
{
// A user's old copy of the plug-in in one folder (~/.vst) and the system's in another (/usr/lib/vst), one of
// each inserted in one host: the process holds two copies of the library and their engines, each with its
// own JUCE, its own window system and its own statics, over one Xlib and one libXext. Both share what the
// process has one of (Xlib's lock set-up hook, the IO and extension error handlers, the fork and exit
// handlers): each editor is drawn through every turn of both window systems, and the host ends as it chose.
enum class TwoCopiesStep
{
    bothDrawn,
    eachReleasedAndStartedAgain,
    displayBreaksAndComesBack,
    fork,
    exitFromAnotherThread,
};
struct TwoCopiesCase
{
    TwoCopiesStep step;
    const char* name;
};
const TwoCopiesCase twoCopiesCases[] = {
    {TwoCopiesStep::bothDrawn, "both editors drawn"},
    {TwoCopiesStep::eachReleasedAndStartedAgain, "each copy's window system released and started again"},
    {TwoCopiesStep::displayBreaksAndComesBack, "the display breaks under both and comes back"},
    {TwoCopiesStep::fork, "the host forks a child"},
    {TwoCopiesStep::exitFromAnotherThread, "exit from another thread"},
};
constexpr const char* firstCopyVariable = "TW3_FIRST_COPY";
constexpr const char* secondCopyVariable = "TW3_SECOND_COPY";
using display_host::copyLibraryName;
using display_host::install_copy_in;

// The editors the server shows now are `expected` in number, or the host ends with `status`.
void expect_drawn(const std::string& display, int expected, int status)
{
    if (viewable_windows(display) != expected)
        std::_Exit(status);
}

const char* const twoCopiesFaults[] = {
    "the first copy's editor was not drawn",
    "the second copy's editor was not drawn beside it",
    "an editor was not drawn once its copy's window system started again",
    "an editor was not drawn once the display was back",
    "the forked child did not end as it chose",
    "an editor was shown with no display",
};

[[noreturn]] void host_of_two_copies(const TwoCopiesCase& row)
{
    auto server = std::make_unique<ui_child::BareXServer>();
    if (server->display().empty())
        std::exit(chosenStatus); // no Xvfb: nothing to show
    const std::string display = server->display();
    const int number = server->number();
    setenv("DISPLAY", display.c_str(), 1);
    TestHost hosts[2];
    std::unique_ptr<HostedPlugin> plugins[2];
    for (int copy = 0; copy < 2; ++copy)
    {
        const char* folder = std::getenv(copy == 0 ? firstCopyVariable : secondCopyVariable);
        if (folder == nullptr || !hosts[copy].load(std::string(folder) + "/" + copyLibraryName))
            std::_Exit(20);
        plugins[copy] = switched_on(hosts[copy]);
        if (!plugins[copy])
            std::_Exit(21);
    }
    show_editor(*plugins[0]);
    expect_drawn(display, 1, 40);
    show_editor(*plugins[1]);
    expect_drawn(display, 2, 41);
    const int socketsWithBoth = entries_of("/proc/self/fd", true);
    switch (row.step)
    {
    case TwoCopiesStep::bothDrawn:
        break;
    case TwoCopiesStep::eachReleasedAndStartedAgain:
        // The copy's last instance goes: its helper releases its window system, whose connection closes.
        // A new instance's editor starts it again, beside the other copy's, twice over.
        for (int round = 0; round < 2; ++round)
            for (int copy = 0; copy < 2; ++copy)
            {
                plugins[copy]->editClose();
                plugins[copy].reset();
                step_until([&] { return entries_of("/proc/self/fd", true) < socketsWithBoth; },
                           [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
                expect_drawn(display, 1, 42);
                plugins[copy] = switched_on(hosts[copy]);
                if (!plugins[copy])
                    std::_Exit(21);
                show_editor(*plugins[copy]);
                expect_drawn(display, 2, 42);
            }
        break;
    case TwoCopiesStep::displayBreaksAndComesBack:
        kill(server->pid(), SIGKILL);
        while (viewable_windows(display) >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int round = 0; round < 20; ++round)
            for (std::unique_ptr<HostedPlugin>& plugin : plugins)
                plugin->editIdle();
        for (std::unique_ptr<HostedPlugin>& plugin : plugins)
            plugin->editClose();
        // Each copy's next request, while the display is away, is refused in its line.
        for (std::unique_ptr<HostedPlugin>& plugin : plugins)
        {
            show_editor(*plugin);
            plugin->editClose();
        }
        expect_drawn(display, -1, 45);
        server.reset();
        server = std::make_unique<ui_child::BareXServer>("640x480x24", number);
        if (server->display() != display)
            std::_Exit(31);
        if (!display_host::shown_asking_again(*plugins[0], display, 1) ||
            !display_host::shown_asking_again(*plugins[1], display, 2))
            std::_Exit(43);
        break;
    case TwoCopiesStep::fork:
    {
        // Both copies' fork handlers run around it. The child ends at once: AddressSanitizer's allocator may
        // be held in it by a thread the fork left behind.
        const pid_t child = fork();
        if (child == 0)
            _exit(chosenStatus);
        const BoundedChildEnd end = wait_for_child_within(child, std::chrono::seconds(30));
        if (!end.fault.empty() || end.status != chosenStatus)
            std::_Exit(44);
        for (std::unique_ptr<HostedPlugin>& plugin : plugins)
            for (int round = 0; round < 10; ++round)
                plugin->editIdle();
        expect_drawn(display, 2, 41);
        break;
    }
    case TwoCopiesStep::exitFromAnotherThread:
        // Both copies' exit handlers run, with both editors open.
        std::thread(
            []
            {
                std::fflush(stdout);
                std::exit(chosenStatus);
            })
            .detach();
        for (;;)
            pause();
    }
    for (std::unique_ptr<HostedPlugin>& plugin : plugins)
        plugin->editClose();
    std::fflush(stdout);
    std::exit(chosenStatus);
}

// A suite of its own, which runs beside the other display tests.
class PluginTwoCopies : public display_host::PlayedScripts
{
};

TEST_F(PluginTwoCopies, EachDrawTheirEditorsAndTheHostEndsAsItChose)
{
    if (ui_child::is_child())
    {
        host_of_two_copies(twoCopiesCases[asked_case(caseVariable, std::size(twoCopiesCases))]);
    }
    TempFolder first;
    TempFolder second;
    install_copy_in(first.path());
    install_copy_in(second.path());
    std::printf("| two copies | host ended with |\n| --- | --- |\n");
    for (size_t k = 0; k < std::size(twoCopiesCases); ++k)
    {
        const TwoCopiesCase& row = twoCopiesCases[k];
        SCOPED_TRACE(row.name);
        const ui_child::Outcome outcome =
            ui_child::run_as_child({std::string(caseVariable) + "=" + std::to_string(k),
                                    std::string(firstCopyVariable) + "=" + first.path(),
                                    std::string(secondCopyVariable) + "=" + second.path()});
        std::printf("| %s | %s %d |\n", row.name, outcome.exited ? "status" : "no status", outcome.status);
        EXPECT_TRUE(outcome.exited) << outcome.output;
        EXPECT_EQ(outcome.status, chosenStatus)
            << (outcome.status >= 20 && outcome.status < 27   ? stageFaults[outcome.status - 20]
                : outcome.status >= 40 && outcome.status < 46 ? twoCopiesFaults[outcome.status - 40]
                : outcome.status == 31                        ? "the server did not come back on its number"
                                                              : "")
            << "\n"
            << outcome.output;
        EXPECT_EQ(outcome.output.find("XIO"), std::string::npos) << outcome.output;
        if (row.step == TwoCopiesStep::displayBreaksAndComesBack)
        {
            EXPECT_EQ(refusals_in(outcome.output), 2) << outcome.output;
        }
    }
}
// A host killed with the plug-in's editor shown, as a host that crashes or is ended by its user is: the
// images JUCE drew the editor into, in memory shared with the X server, go with the process and the server's
// hold of them. None stays behind for as long as the machine runs (the machine's segments would run out, and
// then no program's shared images could be made).
TEST_F(PluginDisplay, AHostKilledWithItsEditorShownLeavesNoSharedMemoryBehind)
{
    if (ui_child::is_child())
    {
        TestHost host;
        std::unique_ptr<HostedPlugin> plugin = shown_in(host);
        step_until([] { return shared_segments_made_by(getpid()) > 0; },
                   [&]
                   {
                       plugin->editIdle();
                       std::this_thread::sleep_for(std::chrono::milliseconds(10));
                   });
        std::printf("shown\n");
        std::fflush(stdout);
        for (;;)
        {
            plugin->editIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    TempFolder folder;
    const std::string log = folder / "output";
    const pid_t host = ui_child::start_as_child({}, log);
    ASSERT_NE(host, 0);
    const auto output = [&log]
    {
        std::ifstream file(log);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    const bool shown = step_until([&] { return output().find("shown") != std::string::npos; },
                                  [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
    const int made = shared_segments_made_by(host);
    kill(host, SIGKILL);
    waitpid(host, nullptr, 0);
    ASSERT_TRUE(shown) << output();
    ASSERT_GT(made, 0) << "the editor was drawn into no shared memory: the display has no MIT-SHM";
    step_until([&] { return shared_segments_made_by(host) == 0; },
               [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
    EXPECT_EQ(shared_segments_made_by(host), 0) << "of " << made << " made while the editor was shown";
}
} // namespace plugin_display
