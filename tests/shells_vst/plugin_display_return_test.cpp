// A display that goes and comes back again and again under two open editors, as a remote desktop that drops
// does: the server killed under both, both closed, an editor asked for while it is away (refused at once),
// the server started again on its number, and both opened again. Every return draws both editors (an editor
// asked for while the window system of the broken connection is still going down is drawn by an idle call
// once it can be), no refusal names the broken connection once its editors are closed, no X error of the
// plug-in's connections reaches the host's handler, and no host call waits for the window system's stop.
// Also with the host's own connection to that server broken first, as a host that lives on after its own
// connection broke (its handlers return) meets the same drop. Meanwhile a host thread makes Xlib calls on its
// own connections to a second server that never breaks: none of them waits on the plug-in's breaks. Each
// host runs in a process of its own (this test program again), beside 12 threads of its own spinning or not.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "asked_count.h"
#include "child_process.h"
#include "display_host.h"
#include "plugin_fixture.h"
#include "spinning_threads.h"

#include <X11/Xlib.h>

// Named: the test files of a suite may be compiled as one.
namespace plugin_display_return
{
using display_host::asked_case;
using display_host::load_or_end;
using display_host::own_server;
using display_host::returning_exit_handler;
using display_host::returning_handler;
using display_host::switched_on_or_end;
using display_host::viewable_windows;
constexpr int chosenStatus = 7;
// The longest an editor request while the display is away may hold the host's thread: it is refused at
// once, with nothing to wait for (a few milliseconds alone; the bound leaves room for a busy 2-core machine
// under the sanitizers, beside the host's spinning threads).
constexpr double awayRequestBoundSeconds = 1.0;
// The longest a host call that draws no editor may take once the display is back: it waits for nothing of
// the window system's (a few milliseconds alone); only a call waiting for the stop of the broken
// connection's window system, whose threads may take seconds to end, would pass it.
constexpr double waitBoundSeconds = 0.5;
// The longest a call that makes an editor, draws it or takes it down may take: an opening that starts JUCE afresh takes a few tenths of
// a second alone and up to 8 s under the sanitizers beside the whole suite; only a call waiting on a broken
// connection would pass this.
constexpr double workBoundSeconds = 15.0;
// How long both editors may take to be drawn once the display is back: long past any start, only a hang
// passes it.
constexpr double drawnWithinSeconds = 60.0;
// The longest a call of the host's own thread on its second server may take during the plug-in's breaks: a
// round trip of a few milliseconds, or a connection's opening; only a wait on a lock the plug-in holds
// across its own openings, waits or drops would pass it.
constexpr double ownServerCallBoundSeconds = 1.0;

std::atomic<int> hostErrors{0};

int counting_error_handler(Display*, XErrorEvent* error)
{
    hostErrors.fetch_add(1);
    std::printf("the host's error handler: error %d of request %d.%d\n", error->error_code,
                error->request_code, error->minor_code);
    return 0;
}

// The host's own connections that broke, kept where the leak checker sees them as the process ends (closing
// one would call it), in a list no exit destroys.
std::vector<Display*>* const hostsBrokenConnections = new std::vector<Display*>();

struct Longest
{
    double seconds = 0.0;
    int cycle = 0;
    const char* call = "";

    void take(double taken, int during, const char* name)
    {
        if (taken > seconds)
            *this = {taken, during, name};
    }
};

struct HostCase
{
    const char* name;
    bool hostsConnectionBreaksFirst;
    int spinning;
};

// The returns a host makes: a host beside spinning threads makes a quarter of them, each of its returns taking
// several times as long on a 2-core machine.
int returns_of(const HostCase& row)
{
    const int asked = asked_count("TW3_DISPLAY_RETURNS", 20);
    return row.spinning > 0 ? std::max(asked / 4, 1) : asked;
}

// The processor time a host's process may have before it is taken for one that spins for ever: its spinning
// threads have all they can get for as long as it runs.
std::chrono::seconds processor_bound_of(const HostCase& row)
{
    return std::chrono::seconds(180 + returns_of(row) * row.spinning * 4);
}

const HostCase hostCases[] = {
    {"quiet", false, 0},
    {"the host's own connection broken first", true, 0},
    {"beside 12 spinning threads", false, 12},
    {"the host's own connection broken first, beside 12 spinning threads", true, 12},
};
constexpr const char* caseVariable = "TW3_DISPLAY_RETURN_CASE";

// Idle calls to both editors for `seconds`, as a host's timer makes them.
void idle_for(HostedPlugin& first, HostedPlugin& second, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        first.editIdle();
        second.editIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A host thread of its own on a second server, which never breaks: round after round, an atom looked up
// and a round trip on its own connection, and a connection of its own opened and closed, as a host's
// windows and its other plug-ins do. Its longest call is kept.
class SecondServerUser
{
public:
    SecondServerUser() : server_()
    {
        if (server_.display().empty() || (connection_ = XOpenDisplay(server_.display().c_str())) == nullptr)
            std::_Exit(28);
        thread_ = std::thread([this] { use(); });
    }
    ~SecondServerUser()
    {
        going_.store(false);
        thread_.join();
        XCloseDisplay(connection_);
    }
    SecondServerUser(const SecondServerUser&) = delete;
    SecondServerUser& operator=(const SecondServerUser&) = delete;

    // The longest call so far, and the cycle it came in.
    Longest longest()
    {
        const std::lock_guard<std::mutex> hold(lock_);
        return longest_;
    }
    void cycle(int now) { cycle_.store(now); }

private:
    void use()
    {
        const auto timed = [this](const char* name, auto&& call)
        {
            const auto start = std::chrono::steady_clock::now();
            call();
            const double taken = seconds_since(start);
            const std::lock_guard<std::mutex> hold(lock_);
            longest_.take(taken, cycle_.load(), name);
        };
        for (int round = 0; going_.load(); ++round)
        {
            timed("XInternAtom", [&] { XInternAtom(connection_, "TW3_SECOND_SERVER_ROUND", False); });
            timed("XSync", [&] { XSync(connection_, False); });
            if (round % 8 == 0)
                timed("XOpenDisplay and XCloseDisplay",
                      [&]
                      {
                          if (Display* other = XOpenDisplay(server_.display().c_str()))
                              XCloseDisplay(other);
                      });
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    ui_child::BareXServer server_;
    Display* connection_ = nullptr;
    std::atomic<bool> going_{true};
    std::atomic<int> cycle_{0};
    std::mutex lock_;
    Longest longest_;
    std::thread thread_;
};

[[noreturn]] void host_through_returns(const HostCase& row)
{
    auto server = own_server(chosenStatus);
    const std::string display = server->display();
    const int number = server->number();
    XSetErrorHandler(counting_error_handler);
    XSetIOErrorHandler(returning_handler);
    TestHost host;
    load_or_end(host);
    std::unique_ptr<HostedPlugin> first = switched_on_or_end(host);
    std::unique_ptr<HostedPlugin> second = switched_on_or_end(host);
    SecondServerUser secondServer;
    const std::optional<SpinningThreads> spinning =
        row.spinning > 0 ? std::optional<SpinningThreads>(std::in_place, row.spinning) : std::nullopt;
    Longest longestWait;
    Longest longestWork;
    Longest longestAway;
    int cycle = 0;
    // The editors the server shows, known after the last call that could draw one.
    int drawn = 0;
    // A call that may draw an editor: the server is asked after it whether it drew one.
    const auto drawing = [&](const char* name, auto&& call)
    {
        const auto start = std::chrono::steady_clock::now();
        call();
        const double taken = seconds_since(start);
        const int now = viewable_windows(display);
        (now > drawn ? longestWork : longestWait).take(taken, cycle, name);
        drawn = std::max(drawn, now);
    };
    const auto timed = [&](const char* name, auto&& call, Longest& into)
    {
        const auto start = std::chrono::steady_clock::now();
        call();
        into.take(seconds_since(start), cycle, name);
    };
    const auto show = [&](HostedPlugin& plugin)
    {
        // The size's request starts the window system and makes the editor ahead of its window.
        timed(
            "effEditGetRect", [&] { plugin.editGetRect(); }, longestWork);
        drawing("effEditOpen", [&] { plugin.editOpen(nullptr); });
        for (int round = 0; round < 10; ++round)
            drawing("effEditIdle", [&] { plugin.editIdle(); });
    };
    int undrawn = 0;
    double longestToDraw = 0.0;
    const int cycles = returns_of(row);
    // The cycles' lines in order with the plug-in's on standard error.
    setvbuf(stdout, nullptr, _IONBF, 0);
    for (cycle = 1; cycle <= cycles; ++cycle)
    {
        secondServer.cycle(cycle);
        // The host's own connection to the editors' server, which its handlers let it live on after.
        Display* const hosts = row.hostsConnectionBreaksFirst ? XOpenDisplay(display.c_str()) : nullptr;
        if (row.hostsConnectionBreaksFirst && hosts == nullptr)
            std::_Exit(22);
        if (hosts != nullptr)
        {
            XSetIOErrorExitHandler(hosts, returning_exit_handler, nullptr);
            hostsBrokenConnections->push_back(hosts);
        }
        const auto back = std::chrono::steady_clock::now();
        drawn = 0;
        show(*first);
        show(*second);
        // Idled until both are drawn: one asked for while the window system is still going down is drawn
        // once it can be.
        while (drawn < 2 && seconds_since(back) < drawnWithinSeconds)
        {
            drawing("effEditIdle", [&] { first->editIdle(); });
            drawing("effEditIdle", [&] { second->editIdle(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        longestToDraw = std::max(longestToDraw, seconds_since(back));
        if (drawn < 2)
        {
            ++undrawn;
            std::printf("cycle %d: %d of the 2 editors drawn\n", cycle, drawn);
        }
        idle_for(*first, *second, 0.2);
        kill(server->pid(), SIGKILL);
        server.reset();
        // The host finds its own connection broken before any call of the plug-in's does.
        if (hosts != nullptr)
            XSync(hosts, False);
        idle_for(*first, *second, 0.2);
        timed(
            "effEditClose", [&] { first->editClose(); }, longestWork);
        timed(
            "effEditClose", [&] { second->editClose(); }, longestWork);
        // An editor asked for while the display is away: refused at once.
        timed(
            "effEditGetRect", [&] { first->editGetRect(); }, longestAway);
        timed(
            "effEditOpen", [&] { first->editOpen(nullptr); }, longestAway);
        idle_for(*first, *second, 0.2);
        server = std::make_unique<ui_child::BareXServer>("640x480x24", number);
        if (server->display() != display)
            std::_Exit(23);
    }
    timed(
        "effEditClose", [&] { first->editClose(); }, longestWork);
    timed(
        "effEditClose", [&] { second->editClose(); }, longestWork);
    const Longest own = secondServer.longest();
    std::printf("%d cycles: %d undrawn (both drawn within %.3f s), %d errors at the host's handler; longest "
                "call that drew nothing %.3f s (%s, cycle %d); longest that made, drew or closed an editor %.3f s (%s, cycle "
                "%d); longest request while away %.3f s (%s, cycle %d); longest call on the host's second "
                "server %.3f s (%s, cycle %d)\n",
                cycles, undrawn, longestToDraw, hostErrors.load(), longestWait.seconds, longestWait.call,
                longestWait.cycle, longestWork.seconds, longestWork.call, longestWork.cycle, longestAway.seconds,
                longestAway.call, longestAway.cycle, own.seconds, own.call, own.cycle);
    std::fflush(stdout);
    if (undrawn > 0)
        std::_Exit(24);
    if (hostErrors.load() > 0)
        std::_Exit(25);
    if (longestAway.seconds > awayRequestBoundSeconds)
        std::_Exit(26);
    // Beside spinning threads on a 2-core machine a call's time is the scheduler's: there only a hang fails.
    const bool quiet = row.spinning == 0;
    if (longestWait.seconds > (quiet ? waitBoundSeconds : workBoundSeconds))
        std::_Exit(27);
    if (longestWork.seconds > workBoundSeconds)
        std::_Exit(29);
    if (own.seconds > (quiet ? ownServerCallBoundSeconds : workBoundSeconds))
        std::_Exit(30);
    std::exit(chosenStatus);
}

const char* const faults[] = {
    "the library did not load",
    "no instance was made",
    "the host's own connection did not open",
    "the server did not come back on its number",
    "an editor was not drawn once the display was back",
    "an X error of the plug-in's connection reached the host's handler",
    "a request while the display was away held the host's thread",
    "a host call that drew nothing waited",
    "the host's second server did not start",
    "a call that drew or closed an editor took longer than its bound",
    "a call of the host's thread on its second server waited",
};

class PluginDisplayReturn : public display_host::PlayedScripts
{
};

TEST_F(PluginDisplayReturn, EveryReturnDrawsBothEditorsAndNoHostCallWaitsOnTheBreaks)
{
    if (ui_child::is_child())
    {
        host_through_returns(hostCases[asked_case(caseVariable, std::size(hostCases))]);
    }
    // What an editor request says once the editors of the broken connection are closed.
    const std::string namesTheBrokenConnection = "broke; close the editors that were open when it broke";
    for (size_t k = 0; k < std::size(hostCases); ++k)
    {
        SCOPED_TRACE(hostCases[k].name);
        const ui_child::Outcome outcome =
            ui_child::run_as_child({std::string(caseVariable) + "=" + std::to_string(k)},
                                   processor_bound_of(hostCases[k]));
        ASSERT_TRUE(outcome.exited) << outcome.output;
        const size_t summary = outcome.output.find(" cycles: ");
        if (summary == std::string::npos && outcome.status == chosenStatus)
            GTEST_SKIP() << "no Xvfb to break";
        if (summary != std::string::npos)
            std::printf("%s: %s", hostCases[k].name,
                        outcome.output.substr(outcome.output.rfind('\n', summary) + 1).c_str());
        EXPECT_EQ(outcome.status, chosenStatus)
            << (outcome.status >= 20 && outcome.status < 31 ? faults[outcome.status - 20] : "") << "\n"
            << outcome.output.substr(0, 6000);
        size_t naming = 0;
        for (size_t at = outcome.output.find(namesTheBrokenConnection); at != std::string::npos;
             at = outcome.output.find(namesTheBrokenConnection, at + 1))
            ++naming;
        EXPECT_EQ(naming, 0u) << "requests refused naming a connection whose editors were closed\n"
                              << outcome.output.substr(0, 6000);
    }
}
} // namespace plugin_display_return
