// Which connections the window system takes for its own: those its start opens, as they are while they are
// open. Xlib places the record of a connection the host opens later where the record of a closed one of ours
// was: that connection is the host's, and its break reaches the host's handlers as without us. A connection
// of ours that broke is dropped with everything Xlib and its extensions hold of it. Each scenario runs in a
// child process (child_process.h), which sets the process's handlers.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asked_count.h"
#include "child_process.h"
#include "heap_growth.h"
#include "ui/gui_framework.h"
#include "ui/lost_window_errors.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>

namespace own_connections_test
{
constexpr int chosenStatus = 7;

void say(const char* line)
{
    (void)!write(1, line, std::strlen(line));
}

int returning_handler(Display*)
{
    say("host handler ran\n");
    return 0;
}

void returning_exit_handler(Display*, void*)
{
    say("exit handler ran\n");
}

bool server_gone(const std::string& display)
{
    Display* const probe = XOpenDisplay(display.c_str());
    if (probe == nullptr)
        return true;
    XCloseDisplay(probe);
    return false;
}

int lines_in(const std::string& output, const std::string& line)
{
    int count = 0;
    for (size_t at = 0; (at = output.find(line, at)) != std::string::npos; at += line.size())
        ++count;
    return count;
}

// Ours is closed through Xlib and not yet forgotten, as JUCE's connection is between its close and the end
// of the window system's release; the host opens a connection meanwhile, outside any start, and Xlib places
// it where ours was.
TEST(OwnConnections, AConnectionOpenedWhereOneOfOursWasClosedIsTheHosts)
{
    if (ui_child::is_child())
    {
        ui_child::BareXServer ours;
        ui_child::BareXServer hosts;
        if (ours.display().empty() || hosts.display().empty())
            std::exit(chosenStatus); // no Xvfb: nothing to break
        XSetIOErrorHandler(returning_handler);
        Display* closed = nullptr;
        {
            const StartingConnectionsKept starting;
            closed = XOpenDisplay(ours.display().c_str());
        }
        if (closed == nullptr)
            std::_Exit(20);
        XCloseDisplay(closed);
        Display* const host = XOpenDisplay(hosts.display().c_str());
        if (host != closed)
            std::_Exit(25);
        XSetIOErrorExitHandler(host, returning_exit_handler, nullptr);
        kill(hosts.pid(), SIGKILL);
        while (!server_gone(hosts.display()))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        XSync(host, False);
        forgetOwnConnections(false);
        std::fflush(stdout);
        std::exit(chosenStatus);
    }
    // Under AddressSanitizer a freed record waits in quarantine before its memory is handed out again: none,
    // so that the host's record takes the place of ours, as without it.
    const char* const sanitizerOptions = std::getenv("ASAN_OPTIONS");
    const ui_child::Outcome outcome = ui_child::run_as_child(
        {std::string("ASAN_OPTIONS=") + (sanitizerOptions != nullptr ? sanitizerOptions : "") +
         ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"});
    EXPECT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.status, chosenStatus)
        << (outcome.status == 25 ? "the host's connection was not placed where ours was" : "") << "\n"
        << outcome.output;
    EXPECT_EQ(lines_in(outcome.output, "host handler ran"), 1) << outcome.output;
    EXPECT_EQ(lines_in(outcome.output, "exit handler ran"), 1) << outcome.output;
}

// A function of an X extension's library, loaded for the process (each stays loaded, as JUCE's do).
template <typename Function> Function extension_function(const char* library, const char* name)
{
    void* const loaded = dlopen(library, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    return loaded != nullptr ? reinterpret_cast<Function>(dlsym(loaded, name)) : nullptr;
}

// What a host's editor connection holds once it is at work: the extensions JUCE sets up (shared memory,
// rendering, screens and outputs, the pointer's shapes' fixes, the keyboard), XInput2 with raw pointer events
// selected on the root window and some read into Xlib's queue, unread, a watch on the connection and interned
// atoms. False when a library or an extension is missing.
bool set_up_like_an_editor(Display* display)
{
    using QueryExtension = Bool (*)(Display*, int*, int*);
    using QueryVersion = Status (*)(Display*, int*, int*);
    using SelectEvents = int (*)(Display*, Window, XIEventMask*, int);
    using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
    using QueryShm = Bool (*)(Display*);
    using RandrResources = void* (*)(Display*, Window);
    using RandrFree = void (*)(void*);
    using RandrPrimary = unsigned long (*)(Display*, Window);
    using XineramaActive = Bool (*)(Display*);
    const auto shm = extension_function<QueryShm>("libXext.so.6", "XShmQueryExtension");
    const auto render = extension_function<QueryExtension>("libXrender.so.1", "XRenderQueryExtension");
    const auto fixes = extension_function<QueryExtension>("libXfixes.so.3", "XFixesQueryExtension");
    const auto resources = extension_function<RandrResources>("libXrandr.so.2", "XRRGetScreenResources");
    const auto freeResources = extension_function<RandrFree>("libXrandr.so.2", "XRRFreeScreenResources");
    const auto primary = extension_function<RandrPrimary>("libXrandr.so.2", "XRRGetOutputPrimary");
    const auto screens = extension_function<XineramaActive>("libXinerama.so.1", "XineramaIsActive");
    const auto inputVersion = extension_function<QueryVersion>("libXi.so.6", "XIQueryVersion");
    const auto select = extension_function<SelectEvents>("libXi.so.6", "XISelectEvents");
    const auto motion = extension_function<FakeMotion>("libXtst.so.6", "XTestFakeMotionEvent");
    if (!shm || !render || !fixes || !resources || !freeResources || !primary || !screens || !inputVersion ||
        !select || !motion)
        return false;
    int first = 0;
    int second = 0;
    if (!shm(display) || !render(display, &first, &second) || !fixes(display, &first, &second))
        return false;
    if (void* const outputs = resources(display, DefaultRootWindow(display)))
        freeResources(outputs);
    primary(display, DefaultRootWindow(display));
    screens(display);
    int xkbMajor = XkbMajorVersion;
    int xkbMinor = XkbMinorVersion;
    if (!XkbQueryExtension(display, nullptr, &first, &second, &xkbMajor, &xkbMinor))
        return false;
    int major = 2;
    int minor = 0;
    if (inputVersion(display, &major, &minor) != Success)
        return false;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    select(display, DefaultRootWindow(display), &mask, 1);
    XInternAtom(display, "_NET_WM_NAME", False);
    XAddConnectionWatch(
        display, [](Display*, XPointer, int, Bool, XPointer*) {}, nullptr);
    XSync(display, False);
    for (int step = 0; step < 40; ++step)
        motion(display, -1, 10 + step, 20 + step, CurrentTime);
    XSync(display, False);
    // Read into the queue and left there, as events that came while the editor waited for a reply.
    return XEventsQueued(display, QueuedAfterReading) > 0;
}

enum class Cycle
{
    notSetUp,
    breakNotNoted,
    dropped,
};

// One cycle: a connection of ours set up as above on a server of its own, the server killed under it, the
// break found by the next call, and the connection dropped.
Cycle break_and_drop_one()
{
    auto server = std::make_unique<ui_child::BareXServer>();
    if (server->display().empty())
        return Cycle::notSetUp;
    Display* ours = nullptr;
    {
        const StartingConnectionsKept starting;
        ours = XOpenDisplay(server->display().c_str());
    }
    if (ours == nullptr || !set_up_like_an_editor(ours))
        return Cycle::notSetUp;
    kill(server->pid(), SIGKILL);
    server.reset();
    XSync(ours, False);
    const bool noted = ownConnectionBroke();
    forgetOwnConnections(true);
    return noted ? Cycle::dropped : Cycle::breakNotNoted;
}

// Each break of a connection of ours gives back all that Xlib's close would: Xlib's record, the extensions'
// records of it, the events it had queued with their data. Xlib's bare record of a connection is 4.7 KB, an
// extension's record of it 0.1 to 2 KB, and each queued XInput2 event holds about 0.2 KB of its own: a cycle
// that keeps any of them keeps more than the bound.
TEST(OwnConnections, ABrokenConnectionOfOursGoesWithAllItsExtensionsAndQueuedEventsHeld)
{
    constexpr int settled = 10;
    constexpr double keptPerCycle = 1024.0;
    if (ui_child::is_child())
    {
        XSetIOErrorHandler(returning_handler);
        // As the window system has them: Xlib's bridge to XCB among them, through which a dropped
        // connection's XCB part goes.
        keepGuiLibrariesLoaded();
        const int cycles = asked_count("TW3_DROPPED_CONNECTIONS", 30);
        for (int cycle = 1; cycle <= cycles; ++cycle)
        {
            const Cycle outcome = break_and_drop_one();
            if (outcome == Cycle::breakNotNoted)
            {
                std::printf("cycle %d: the break was not noted\n", cycle);
                std::fflush(stdout);
                std::_Exit(21);
            }
            if (outcome == Cycle::notSetUp)
                std::_Exit(cycle == 1 ? chosenStatus : 20); // no Xvfb or extension: nothing to measure
            malloc_trim(0);
            std::printf("cycle %d: %zu\n", cycle, heap_growth::heap_in_use());
        }
        std::fflush(stdout);
        std::exit(chosenStatus);
    }
    const ui_child::Outcome outcome = ui_child::run_as_child();
    ASSERT_TRUE(outcome.exited) << outcome.output;
    ASSERT_EQ(outcome.status, chosenStatus)
        << (outcome.status == 21 ? "a break of ours went unnoticed" : "a later cycle could not be set up") << "\n"
        << outcome.output;
    std::vector<size_t> heap;
    for (size_t at = outcome.output.find("cycle "); at != std::string::npos;
         at = outcome.output.find("cycle ", at + 1))
    {
        int cycle = 0;
        size_t bytes = 0;
        if (std::sscanf(outcome.output.c_str() + at, "cycle %d: %zu", &cycle, &bytes) == 2 &&
            cycle == static_cast<int>(heap.size()) + 1)
            heap.push_back(bytes);
    }
    if (heap.empty())
        GTEST_SKIP() << "no Xvfb, or one of the extensions or their libraries missing";
    ASSERT_GE(heap.size(), static_cast<size_t>(settled + 10)) << outcome.output;
    const double perCycle = heap_growth::kept_per_cycle(heap, settled);
    std::printf("%zu breaks: heap %zu at break %d, %zu at the last; %.0f bytes kept per break\n", heap.size(),
                heap[settled - 1], settled, heap.back(), perCycle);
    EXPECT_LE(perCycle, keptPerCycle) << outcome.output;
}
} // namespace own_connections_test
