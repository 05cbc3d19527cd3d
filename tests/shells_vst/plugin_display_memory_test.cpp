// The heap a host keeps through the breaks of its display: a server that goes away under two open editors
// and comes back on its number, again and again, as a remote desktop that drops does. Once the window system
// has started afresh after a break, what the dropped connection and its editors held is given back but
// Xlib's own record of that connection, which only a close that would call the broken connection frees. The
// host runs in a process of its own (this test program again), which reports its heap in use after each
// break.
#include <dirent.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "display_host.h"
#include "plugin_fixture.h"

#include <X11/Xlib.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator holds every allocation while it runs; GCC ships no header of its own for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Named: the test files of a suite may be compiled as one.
namespace plugin_display_memory
{
using display_host::entries_of;
using display_host::show_editor;
using display_host::switched_on;
using display_host::viewable_windows;
constexpr int cycles = 20;
// The break the last is measured against: the first ones still make what lives for the process.
constexpr int settledCycle = 5;
// The status the host chooses for its exit.
constexpr int chosenStatus = 7;
// What one break may keep, on average from the settled break on: Xlib's record of JUCE's dropped connection
// (its buffer, its screens, its keyboard map, the events it had queued), about 70 KB, with room for what the
// instances' scripts leave to their collectors. XCB's record of that connection or the window manager's
// atoms' connection left behind as well comes to more, and so does any editor or window.
constexpr size_t keptPerBreak = 84 * 1024;

// Bytes the process's allocations hold now, whichever thread made them.
size_t heap_in_use()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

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
    auto server = std::make_unique<ui_child::BareXServer>();
    if (server->display().empty())
        std::exit(chosenStatus); // no Xvfb: nothing to break, and no reading
    const std::string display = server->display();
    const int number = server->number();
    setenv("DISPLAY", display.c_str(), 1);
    TestHost host;
    if (!host.load(TW3_VST_PLUGIN))
        std::_Exit(20);
    std::unique_ptr<HostedPlugin> first = switched_on(host);
    std::unique_ptr<HostedPlugin> second = switched_on(host);
    if (!first || !second)
        std::_Exit(21);
    const int instancesThreads = entries_of("/proc/self/task", false);
    for (int cycle = 1; cycle <= cycles; ++cycle)
    {
        show_editor(*first);
        show_editor(*second);
        if (viewable_windows(display) < 2)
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
        std::printf("break %d: %zu\n", cycle, heap_in_use());
        server = std::make_unique<ui_child::BareXServer>("640x480x24", number);
        if (server->display() != display)
            std::_Exit(24);
    }
    first.reset();
    second.reset();
    std::fflush(stdout);
    std::exit(chosenStatus);
}

// The heap in use after each break, in the order reported.
std::vector<size_t> readings_in(const std::string& output)
{
    std::vector<size_t> readings;
    for (size_t at = output.find("break "); at != std::string::npos; at = output.find("break ", at + 1))
    {
        int cycle = 0;
        size_t bytes = 0;
        if (std::sscanf(output.c_str() + at, "break %d: %zu", &cycle, &bytes) == 2 &&
            cycle == static_cast<int>(readings.size()) + 1)
            readings.push_back(bytes);
    }
    return readings;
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
    ASSERT_EQ(heap.size(), static_cast<size_t>(cycles)) << outcome.output;
    std::printf("| break | heap in use (bytes) | since the one before |\n| --- | --- | --- |\n");
    for (int k = 0; k < cycles; ++k)
        std::printf("| %d | %zu | %+lld |\n", k + 1, heap[k],
                    k == 0 ? 0LL : static_cast<long long>(heap[k]) - static_cast<long long>(heap[k - 1]));
    const size_t settled = heap[settledCycle - 1];
    const size_t perBreak =
        (heap[cycles - 1] > settled ? heap[cycles - 1] - settled : 0) / (cycles - settledCycle);
    std::printf("kept per break from break %d to break %d: %zu bytes\n", settledCycle, cycles, perBreak);
    EXPECT_LE(perBreak, keptPerBreak);
}
} // namespace plugin_display_memory
