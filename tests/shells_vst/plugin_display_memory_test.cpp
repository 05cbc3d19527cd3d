// The heap a host keeps through the breaks of its display: a server that goes away under two open editors
// and comes back on its number, again and again, as a remote desktop that drops does, or that drops the
// editor's connection alone, many times. Once the window system has started afresh after a break, what the
// dropped connection and its editors held is given back, Xlib's record of that connection with it. A host
// whose own connection broke opens and closes editors and releases the window system as often, keeping
// nothing for each. Each host runs in a process of its own (this test program again), which reports its heap
// in use after each break or release; what a cycle keeps is read so that a one-time allocation cannot pass
// for it (heap_growth.h).
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asked_count.h"
#include "child_process.h"
#include "display_host.h"
#include "heap_growth.h"
#include "plugin_fixture.h"

#include <X11/Xlib.h>

// Named: the test files of a suite may be compiled as one.
namespace plugin_display_memory
{
using display_host::asked_case;
using display_host::entries_of;
using display_host::load_or_end;
using display_host::own_server;
using display_host::returning_exit_handler;
using display_host::returning_handler;
using display_host::show_editor;
using display_host::switched_on;
using display_host::switched_on_or_end;
using display_host::viewable_windows;
using heap_growth::heap_in_use;

// The heap in use once it has stopped moving for 50 ms (at most a second): a helper's last work, or
// JUCE's going, frees what it held a moment after its thread is done with the rest.
size_t settled_heap()
{
    size_t before = heap_in_use();
    for (int look = 0; look < 20; ++look)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const size_t now = heap_in_use();
        if (now == before)
            break;
        before = now;
    }
    return before;
}
// The status the host chooses for its exit.
constexpr int chosenStatus = 7;
// What one cycle (a break, or a release) may keep, read from the tenth on (the first ones still make what
// lives for the process) as the heap's least in each window of cycles (heap_growth.h): a break gives back
// Xlib's whole record of the dropped connection and the extensions' records of it, and the next start gives
// back the rest of the connection, the editors, their windows and their scripts. Xlib's bare record alone is
// 4.7 KB, with what it holds (its buffer alone is 16 KB) about 65 KB; an editor or a window comes to more.
constexpr double keptPerCycle = 8 * 1024;
constexpr int settledCycle = 10;

const char* const stageFaults[] = {
    "the library did not load",
    "no instance was made",
    "the two editors were not shown",
    "a helper thread of the plug-in did not end",
    "the server did not come back on its number",
};

// The host: two instances whose editors are open as the server is killed; the editors are idled and closed,
// and asked for again once the server is back on its number, which starts the window system afresh. The
// heap is read after each break, the editors closed and the plug-in's helpers done. A step that fails ends
// the host with its status (20 and on).
[[noreturn]] void host_through_breaks()
{
    // With no Xvfb there is nothing to break, and no reading.
    auto server = own_server(chosenStatus);
    const std::string display = server->display();
    const int number = server->number();
    TestHost host;
    load_or_end(host);
    std::unique_ptr<HostedPlugin> first = switched_on_or_end(host);
    std::unique_ptr<HostedPlugin> second = switched_on_or_end(host);
    const int instancesThreads = entries_of("/proc/self/task", false);
    const int cycles = asked_count("TW3_DISPLAY_MEMORY_EDITOR_BREAKS", 20);
    for (int cycle = 1; cycle <= cycles; ++cycle)
    {
        if (!display_host::shown_asking_again(*first, display, 1) ||
            !display_host::shown_asking_again(*second, display, 2))
            std::_Exit(22);
        // Killed and reaped: every connection to it is closed.
        kill(server->pid(), SIGKILL);
        server.reset();
        for (int round = 0; round < 20; ++round)
            for (HostedPlugin* plugin : {first.get(), second.get()})
                plugin->editIdle();
        for (HostedPlugin* plugin : {first.get(), second.get()})
            plugin->editClose();
        // The fonts scanned for this start on a helper: done once only the instances' threads and JUCE's
        // timer are left.
        if (!step_until([&] { return entries_of("/proc/self/task", false) <= instancesThreads + 1; },
                        [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }))
            std::_Exit(23);
        std::printf("break %d: %zu\n", cycle, settled_heap());
        server = std::make_unique<ui_child::BareXServer>("640x480x24", number);
        if (server->display() != display)
            std::_Exit(24);
    }
    first.reset();
    second.reset();
    std::fflush(stdout);
    std::exit(chosenStatus);
}

// The heap in use after each cycle, in the order reported ("<word> <cycle>: <bytes>").
std::vector<size_t> readings_in(const std::string& output, const std::string& word = "break")
{
    std::vector<size_t> readings;
    const std::string mark = word + " ";
    for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1))
    {
        int cycle = 0;
        size_t bytes = 0;
        if (std::sscanf(output.c_str() + at + mark.size(), "%d: %zu", &cycle, &bytes) == 2 &&
            cycle == static_cast<int>(readings.size()) + 1)
            readings.push_back(bytes);
    }
    return readings;
}

// Reports the heap in use now, once the helpers are done: only the threads counted before and JUCE's timer
// left (a start of the window system scans the fonts on a helper).
void report_heap_once_settled(const char* word, int cycle, int threadsBefore)
{
    if (!step_until([&] { return entries_of("/proc/self/task", false) <= threadsBefore + 1; },
                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }))
        std::_Exit(23);
    std::printf("%s %d: %zu\n", word, cycle, settled_heap());
}

// The editor's windows on the server: the top-level windows shown.
std::vector<Window> shown_windows(Display* display)
{
    std::vector<Window> shown;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return shown;
    for (unsigned k = 0; k < count; ++k)
    {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[k], &attributes) != 0 &&
            attributes.map_state == IsViewable)
            shown.push_back(children[k]);
    }
    XFree(children);
    return shown;
}

// The host: one instance whose open editor's connection the server drops (the host asks it to kill the
// editor's client, as a server reset or an administrator's xkill does), again and again; the server stays, so
// each next request starts the window system afresh at once. The heap is read after each break, the editor
// closed and the helpers done.
[[noreturn]] void host_through_dropped_clients()
{
    ui_child::BareXServer server;
    if (server.display().empty())
        std::exit(chosenStatus);
    setenv("DISPLAY", server.display().c_str(), 1);
    Display* const own = XOpenDisplay(server.display().c_str());
    TestHost host;
    if (own == nullptr || !host.load(TW3_VST_PLUGIN))
        std::_Exit(20);
    std::unique_ptr<HostedPlugin> plugin = switched_on(host);
    if (!plugin)
        std::_Exit(21);
    const int instancesThreads = entries_of("/proc/self/task", false);
    const int cycles = asked_count("TW3_DISPLAY_MEMORY_BREAKS", 30);
    for (int cycle = 1; cycle <= cycles; ++cycle)
    {
        show_editor(*plugin);
        const std::vector<Window> shown = shown_windows(own);
        if (shown.empty())
            std::_Exit(22);
        // The editor's one window: its client is ours.
        XKillClient(own, shown.front());
        XSync(own, False);
        for (int round = 0; round < 5; ++round)
            plugin->editIdle();
        plugin->editClose();
        report_heap_once_settled("break", cycle, instancesThreads);
    }
    plugin.reset();
    XCloseDisplay(own);
    std::fflush(stdout);
    std::exit(chosenStatus);
}

// The host's connection that broke, kept where the leak checker sees it as the process ends: closing it
// would call it.
Display* hostsBrokenConnection = nullptr;

// The host: its own connection to a second server broke once the window system had begun, and its handlers
// let it live on. It then makes an instance, shows and closes its editor and closes the instance, many times:
// each time the last instance goes, the window system is released. The heap is read after each release.
[[noreturn]] void host_releasing_after_its_own_connection_broke()
{
    ui_child::BareXServer server;
    auto hosts = std::make_unique<ui_child::BareXServer>();
    if (server.display().empty() || hosts->display().empty())
        std::exit(chosenStatus);
    setenv("DISPLAY", server.display().c_str(), 1);
    XSetIOErrorHandler(returning_handler);
    Display* const own = XOpenDisplay(hosts->display().c_str());
    TestHost host;
    if (own == nullptr || !host.load(TW3_VST_PLUGIN))
        std::_Exit(20);
    XSetIOErrorExitHandler(own, returning_exit_handler, nullptr);
    hostsBrokenConnection = own;
    // The window system begins, and is released, before the host's connection breaks.
    if (std::unique_ptr<HostedPlugin> first = switched_on(host))
    {
        show_editor(*first);
        first->editClose();
    }
    else
        std::_Exit(21);
    kill(hosts->pid(), SIGKILL);
    hosts.reset();
    XSync(own, False);
    const int cycles = asked_count("TW3_DISPLAY_MEMORY_RELEASES", 200);
    for (int cycle = 1; cycle <= cycles; ++cycle)
    {
        std::unique_ptr<HostedPlugin> plugin = switched_on(host);
        if (!plugin)
            std::_Exit(21);
        show_editor(*plugin);
        plugin->editClose();
        plugin.reset();
        // Read as the helper releases the window system, or just after: over the cycles, each release is
        // counted once.
        std::printf("release %d: %zu\n", cycle, settled_heap());
    }
    std::fflush(stdout);
    std::exit(chosenStatus);
}

class PluginDisplayMemory : public display_host::PlayedScripts
{
};

TEST_F(PluginDisplayMemory, EachBreakUnderTwoOpenEditorsKeepsNoMoreThanXlibsRecordOfTheConnection)
{
    if (ui_child::is_child())
        host_through_breaks();
    const ui_child::Outcome outcome = ui_child::run_as_child();
    ASSERT_TRUE(outcome.exited) << outcome.output;
    ASSERT_EQ(outcome.status, chosenStatus)
        << (outcome.status >= 20 && outcome.status < 25 ? stageFaults[outcome.status - 20] : "") << "\n"
        << outcome.output;
    const std::vector<size_t> heap = readings_in(outcome.output);
    if (heap.empty())
        GTEST_SKIP() << "no Xvfb to break";
    ASSERT_GE(heap.size(), static_cast<size_t>(settledCycle + 10)) << outcome.output;
    std::printf("| break | heap in use (bytes) | since the one before |\n| --- | --- | --- |\n");
    for (size_t k = 0; k < heap.size(); ++k)
        std::printf("| %zu | %zu | %+lld |\n", k + 1, heap[k],
                    k == 0 ? 0LL : static_cast<long long>(heap[k]) - static_cast<long long>(heap[k - 1]));
    const double perBreak = heap_growth::kept_per_cycle(heap, settledCycle);
    std::printf("kept per break from break %d to break %zu: %.0f bytes\n", settledCycle, heap.size(),
                perBreak);
    EXPECT_LE(perBreak, keptPerCycle);
}
struct LongRunCase
{
    const char* name;
    void (*host)();
    const char* word;
};

const LongRunCase longRunCases[] = {
    {"the server drops the editor's connection, each next request connects afresh",
     host_through_dropped_clients, "break"},
    {"a host whose own connection broke releases the window system",
     host_releasing_after_its_own_connection_broke, "release"},
};
constexpr const char* longRunVariable = "TW3_DISPLAY_MEMORY_CASE";

TEST_F(PluginDisplayMemory, ManyBreaksOrReleasesKeepAtMostXlibsBareRecordEach)
{
    if (ui_child::is_child())
    {
        longRunCases[asked_case(longRunVariable, std::size(longRunCases))].host();
    }
    for (size_t k = 0; k < std::size(longRunCases); ++k)
    {
        const LongRunCase& row = longRunCases[k];
        SCOPED_TRACE(row.name);
        const ui_child::Outcome outcome =
            ui_child::run_as_child({std::string(longRunVariable) + "=" + std::to_string(k)});
        ASSERT_TRUE(outcome.exited) << outcome.output;
        ASSERT_EQ(outcome.status, chosenStatus)
            << (outcome.status >= 20 && outcome.status < 25 ? stageFaults[outcome.status - 20] : "") << "\n"
            << outcome.output.substr(0, 4000);
        const std::vector<size_t> heap = readings_in(outcome.output, row.word);
        if (heap.empty())
            GTEST_SKIP() << "no Xvfb";
        ASSERT_GE(heap.size(), static_cast<size_t>(settledCycle + 10)) << outcome.output.substr(0, 4000);
        const double perCycle = heap_growth::kept_per_cycle(heap, settledCycle);
        std::printf("%s: %zu cycles, heap %zu at cycle %d, %zu at the last: %.0f bytes kept per cycle\n",
                    row.name, heap.size(), heap[settledCycle - 1], settledCycle, heap.back(), perCycle);
        EXPECT_LE(perCycle, keptPerCycle);
    }
}

// The reading itself, on heaps made up for it: what a cycle keeps is found whatever else the process does
// once, and a one-time allocation, however large, is no cost per cycle.
TEST(PluginDisplayMemoryReading, ACostEveryCycleIsReadAndAOneTimeAllocationIsNot)
{
    struct Case
    {
        const char* name;
        size_t everyCycle; // kept by every cycle
        size_t everyOther; // kept by every second cycle only
        int onceAt;        // the cycle a one-time allocation comes at (0: none)
        size_t once;       // its size
        size_t passing;    // held for one reading now and then
        size_t wandering;  // held by some readings and not others, at random (as a helper's buffers are)
        double expected;   // bytes per cycle
    };
    const Case cases[] = {
        {"nothing kept", 0, 0, 0, 0, 0, 0, 0.0},
        {"5 MB once after the tenth cycle", 0, 0, 11, 5'000'000, 0, 0, 0.0},
        {"5 MB once near the end", 0, 0, 180, 5'000'000, 0, 0, 0.0},
        {"memory held for a moment", 0, 0, 0, 0, 300'000, 0, 0.0},
        {"200 KB held by half the readings", 0, 0, 0, 0, 0, 200'000, 0.0},
        {"6 KB every cycle", 6'000, 0, 0, 0, 0, 0, 6'000.0},
        {"6 KB every cycle and 5 MB once", 6'000, 0, 60, 5'000'000, 300'000, 0, 6'000.0},
        {"16 KB every second cycle", 0, 16'000, 0, 0, 0, 0, 8'000.0},
        {"16 KB every cycle, 200 KB held by half the readings", 16'000, 0, 0, 0, 0, 200'000, 16'000.0},
    };
    for (const Case& row : cases)
        for (const int cycles : {20, 30, 200})
        {
            SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(cycles) + " cycles");
            std::vector<size_t> heap;
            size_t held = 1'700'000;
            unsigned draw = 12345;
            for (int cycle = 1; cycle <= cycles; ++cycle)
            {
                held += row.everyCycle + (cycle % 2 == 0 ? row.everyOther : 0) +
                        (cycle == row.onceAt ? row.once : 0);
                draw = draw * 1103515245u + 12345u;
                heap.push_back(held + (cycle % 7 == 3 ? row.passing : 0) +
                               ((draw >> 16) % 2 == 0 ? row.wandering : 0));
            }
            // Within a third of the cost, or 1 KB where there is none.
            EXPECT_NEAR(heap_growth::kept_per_cycle(heap, settledCycle), row.expected,
                        std::max(1'000.0, row.expected / 3));
        }
}
} // namespace plugin_display_memory
