// A display that goes and comes back again and again under two open editors, as a remote desktop that drops
// does: the server killed under both, both closed, an editor asked for while it is away (refused at once),
// the server started again on its number, and both opened again. Every return draws both editors (an editor
// refused while the broken window system still goes down is drawn when asked again), no X error of the
// plug-in's connection reaches the host's handler, and no host call waits for the window system's stop. Also
// with the host's own connection to that server broken first, as a host that lives on after its own
// connection broke (its handlers return) meets the same drop, and with a font scan at every start long
// enough to outlast the return, which the stop waits for. Each host runs in a process of its own (this test
// program again), beside 12 threads of its own spinning or not.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "asked_count.h"
#include "child_process.h"
#include "temp_folder.h"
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
// The longest any call of a request that drew nothing may hold the host's thread: after a return it waits for
// the broken window system's end at most 0.4 s (the bound leaves the same room as above).
constexpr double refusedRequestBoundSeconds = 1.0;
// The longest any host call may take: an opening that starts JUCE afresh takes a few tenths of a second alone
// and up to 8 s under the sanitizers beside the whole suite; only a call waiting on a broken connection, or
// on a stop that waits for JUCE's threads, would pass this.
constexpr double callBoundSeconds = 15.0;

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
};

struct HostCase
{
    const char* name;
    bool hostsConnectionBreaksFirst;
    int spinning;
    // Whether the framework's font scan at each start stalls on a file that opens late (a network folder gone
    // slow) until the host's requests after the next return have been made: the broken window system's end
    // waits for it. Otherwise the machine's own fonts.
    bool scanOutlastsTheReturn;
};

const HostCase hostCases[] = {
    {"quiet", false, 0, 0},
    {"the host's own connection broken first", true, 0, 0},
    {"beside 12 spinning threads", false, 12, 0},
    {"the host's own connection broken first, beside 12 spinning threads", true, 12, 0},
    {"a font scan at every start that outlasts the return", false, 0, true},
};
constexpr const char* caseVariable = "TW3_DISPLAY_RETURN_CASE";
constexpr const char* stalledFontName = "stalled.ttf";

// A scan of the folder stalls as it opens the stalled file, until the host lets it go on here (a writer's
// opening ends the scan's wait; nothing waits when no scan is at the file).
void let_the_font_scan_go_on(const char* name = stalledFontName)
{
    const char* const folder = std::getenv("JUCE_FONT_PATH");
    const int writer = open((std::string(folder != nullptr ? folder : "") + "/" + name).c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        close(writer);
}

// No scan stalls from here on: the file is no longer a font's, and a scan at it goes on.
void end_the_font_stalls()
{
    const std::string folder = std::getenv("JUCE_FONT_PATH");
    std::rename((folder + "/" + stalledFontName).c_str(), (folder + "/stalled.off").c_str());
    let_the_font_scan_go_on("stalled.off");
}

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
    const std::optional<SpinningThreads> spinning =
        row.spinning > 0 ? std::optional<SpinningThreads>(std::in_place, row.spinning) : std::nullopt;
    Longest longest;
    Longest longestAway;
    int cycle = 0;
    const auto timed = [&](const char* name, auto&& call, Longest& into)
    {
        const auto start = std::chrono::steady_clock::now();
        call();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds > into.seconds)
            into = {seconds, cycle, name};
    };
    const auto show_timed = [&](HostedPlugin& plugin, Longest& into)
    {
        timed(
            "effEditGetRect", [&] { plugin.editGetRect(); }, into);
        timed(
            "effEditOpen", [&] { plugin.editOpen(nullptr); }, into);
        for (int round = 0; round < 10; ++round)
            timed(
                "effEditIdle", [&] { plugin.editIdle(); }, into);
    };
    int undrawn = 0;
    int askedAgain = 0;
    Longest longestUndrawing;
    // Each editor asked for (its size, then its opening): its calls' longest, where no window came of it.
    const auto show_counted = [&](HostedPlugin& plugin)
    {
        const int before = viewable_windows(display);
        Longest asked;
        show_timed(plugin, asked);
        if (viewable_windows(display) <= before && asked.seconds > longestUndrawing.seconds)
            longestUndrawing = asked;
        if (asked.seconds > longest.seconds)
            longest = asked;
    };
    const int cycles = asked_count("TW3_DISPLAY_RETURNS", 4);
    // The cycles' lines in order with the plug-in's on standard error.
    setvbuf(stdout, nullptr, _IONBF, 0);
    for (cycle = 1; cycle <= cycles; ++cycle)
    {
        // The host's own connection to the editors' server, which its handlers let it live on after.
        Display* const hosts = row.hostsConnectionBreaksFirst ? XOpenDisplay(display.c_str()) : nullptr;
        if (row.hostsConnectionBreaksFirst && hosts == nullptr)
            std::_Exit(22);
        if (hosts != nullptr)
        {
            XSetIOErrorExitHandler(hosts, returning_exit_handler, nullptr);
            hostsBrokenConnections->push_back(hosts);
        }
        show_counted(*first);
        show_counted(*second);
        int drawn = viewable_windows(display);
        // The scan the last start began has held the broken window system's end until now.
        if (row.scanOutlastsTheReturn && cycle > 1)
            let_the_font_scan_go_on();
        // Refused while the broken window system still went down: asked again until both are drawn.
        const auto askedUntil =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(conditionBoundSeconds / 4);
        if (drawn < 2)
            ++askedAgain;
        while (drawn < 2 && std::chrono::steady_clock::now() < askedUntil)
        {
            idle_for(*first, *second, 0.05);
            first->editClose();
            second->editClose();
            show_counted(*first);
            show_counted(*second);
            drawn = viewable_windows(display);
        }
        if (drawn < 2)
        {
            ++undrawn;
            std::printf("cycle %d: %d of the 2 editors drawn\n", cycle, std::max(drawn, 0));
        }
        idle_for(*first, *second, 0.2);
        kill(server->pid(), SIGKILL);
        server.reset();
        // The host finds its own connection broken before any call of the plug-in's does.
        if (hosts != nullptr)
            XSync(hosts, False);
        idle_for(*first, *second, 0.2);
        timed(
            "effEditClose", [&] { first->editClose(); }, longest);
        timed(
            "effEditClose", [&] { second->editClose(); }, longest);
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
        "effEditClose", [&] { first->editClose(); }, longest);
    timed(
        "effEditClose", [&] { second->editClose(); }, longest);
    if (row.scanOutlastsTheReturn)
        end_the_font_stalls();
    std::printf("%d cycles: %d undrawn, %d asked again, %d errors at the host's handler; longest call %.3f s "
                "(%s, cycle %d); longest call of a request that drew nothing %.3f s (%s, cycle %d); longest request while "
                "away %.3f s (%s, cycle %d)\n",
                cycles, undrawn, askedAgain, hostErrors.load(), longest.seconds, longest.call, longest.cycle,
                longestUndrawing.seconds, longestUndrawing.call, longestUndrawing.cycle, longestAway.seconds, longestAway.call,
                longestAway.cycle);
    std::fflush(stdout);
    if (undrawn > 0)
        std::_Exit(24);
    if (hostErrors.load() > 0)
        std::_Exit(25);
    if (longestAway.seconds > awayRequestBoundSeconds)
        std::_Exit(26);
    if (longest.seconds > callBoundSeconds)
        std::_Exit(27);
    if (longestUndrawing.seconds > refusedRequestBoundSeconds)
        std::_Exit(28);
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
    "a host call took longer than its bound",
    "a request that drew nothing held the host's thread",
};

class PluginDisplayReturn : public display_host::PlayedScripts
{
};

TEST_F(PluginDisplayReturn, EveryReturnDrawsBothEditorsAndNoRequestWaitsWhileTheDisplayIsAway)
{
    if (ui_child::is_child())
    {
        host_through_returns(hostCases[asked_case(caseVariable, std::size(hostCases))]);
    }
    // A font folder of one font and a file that opens late.
    TempFolder fonts;
    const std::filesystem::path font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    std::error_code linked;
    std::filesystem::create_symlink(font, fonts / "DejaVuSans.ttf", linked);
    mkfifo((fonts / stalledFontName).c_str(), 0600);
    for (size_t k = 0; k < std::size(hostCases); ++k)
    {
        SCOPED_TRACE(hostCases[k].name);
        std::vector<std::string> environment = {std::string(caseVariable) + "=" + std::to_string(k)};
        if (hostCases[k].scanOutlastsTheReturn)
        {
            ASSERT_TRUE(std::filesystem::exists(font)) << font << " (scripts/install-deps.sh installs it)";
            environment.push_back("JUCE_FONT_PATH=" + fonts.path());
        }
        const ui_child::Outcome outcome = ui_child::run_as_child(environment);
        ASSERT_TRUE(outcome.exited) << outcome.output;
        const size_t summary = outcome.output.find(" cycles: ");
        if (summary == std::string::npos && outcome.status == chosenStatus)
            GTEST_SKIP() << "no Xvfb to break";
        if (summary != std::string::npos)
            std::printf("%s: %s", hostCases[k].name,
                        outcome.output.substr(outcome.output.rfind('\n', summary) + 1).c_str());
        EXPECT_EQ(outcome.status, chosenStatus)
            << (outcome.status >= 20 && outcome.status < 29 ? faults[outcome.status - 20] : "") << "\n"
            << outcome.output.substr(0, 6000);
    }
}
} // namespace plugin_display_return
