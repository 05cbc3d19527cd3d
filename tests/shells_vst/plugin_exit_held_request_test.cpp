// A host ends its process while an editor request of the plug-in's waits on an X server that stopped
// answering (SIGSTOP, as a frozen or starved server behaves), from its main thread or from another. Exit
// waits for the window system's work no longer than its patience, then leaves that work to itself: the
// process ends with the host's status, and nothing the waiting request still uses is destroyed, even when the
// server goes on at the very end of the exit and the request with it. The time from the exit to the process's
// end is printed as a table: a measurement, not a bound.
#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "bare_x_server.h"
#include "child_process.h"
#include "display_host.h"

// Named: the test files of a suite may be compiled as one.
namespace plugin_exit_held_request
{
constexpr int chosenStatus = 7;
constexpr const char* caseVariable = "TW3_EXIT_HELD_CASE";
constexpr const char* serverVariable = "TW3_EXIT_HELD_SERVER";
constexpr const char* displayVariable = "TW3_EXIT_HELD_DISPLAY";

// What waits on the stopped server as the host exits.
enum class Held
{
    // Another instance's editor request, on a thread of the host's.
    anEditorRequest,
    // JUCE's end, on the plug-in's helper, after the host closed its last instance.
    juceEndAfterTheLastClose,
};

enum class ExitFrom
{
    mainThread,
    anotherThread,
};

enum class Server
{
    staysStopped,
    goesOnAsExitEnds,
};

struct HeldCase
{
    Held held;
    ExitFrom from;
    Server server;
    const char* name;
};

const HeldCase heldCases[] = {
    {Held::anEditorRequest, ExitFrom::mainThread, Server::staysStopped,
     "editor request, exit from main, the server stays stopped"},
    {Held::anEditorRequest, ExitFrom::anotherThread, Server::staysStopped,
     "editor request, exit from another thread, the server stays stopped"},
    {Held::anEditorRequest, ExitFrom::mainThread, Server::goesOnAsExitEnds,
     "editor request, exit from main, the server goes on as exit ends"},
    {Held::juceEndAfterTheLastClose, ExitFrom::mainThread, Server::goesOnAsExitEnds,
     "JUCE's end, exit from main, the server goes on as exit ends"},
    {Held::juceEndAfterTheLastClose, ExitFrom::anotherThread, Server::goesOnAsExitEnds,
     "JUCE's end, exit from another thread, the server goes on as exit ends"},
};

// How many threads of this process wait in poll() now: Xlib waits so for a reply.
int threads_in_poll()
{
    int polling = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (const dirent* task = tasks ? readdir(tasks) : nullptr)
    {
        if (task->d_name[0] == '.')
            continue;
        std::FILE* file =
            std::fopen((std::string("/proc/self/task/") + task->d_name + "/syscall").c_str(), "r");
        if (file == nullptr)
            continue;
        long call = -1;
        if (std::fscanf(file, "%ld", &call) == 1 && (call == SYS_poll || call == SYS_ppoll))
            ++polling;
        std::fclose(file);
    }
    if (tasks)
        closedir(tasks);
    return polling;
}

pid_t serverPid = 0;
// The request the exit leaves held, if any.
std::atomic<display_host::HeldEditorRequest*> heldRequest{nullptr};

bool request_answered()
{
    const display_host::HeldEditorRequest* const request = heldRequest.load();
    return request != nullptr && request->answered();
}

// The host's own exit handler, registered before the load: it runs after every handler and destructor the
// plug-in registered. The server goes on there, and the held work with it, while the process still ends: the
// work is waited for until it no longer waits on the server, and given a moment more to run into whatever
// exit left destroyed under it.
void server_goes_on_as_exit_ends()
{
    kill(serverPid, SIGCONT);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!request_answered() && threads_in_poll() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// Whole nanoseconds of the monotonic clock, which the host and the test share: written and read back as an
// integer, whatever the locale.
long long monotonic_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

[[noreturn]] void exit_now(ExitFrom from)
{
    std::printf("exit at %lld\n", monotonic_ns());
    std::fflush(stdout);
    if (from == ExitFrom::mainThread)
        std::exit(chosenStatus);
    std::thread([] { std::exit(chosenStatus); }).detach();
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

[[noreturn]] void exit_beside_a_held_request(const HeldCase& row)
{
    if (row.server == Server::goesOnAsExitEnds)
        std::atexit(server_goes_on_as_exit_ends);
    TestHost host;
    if (!host.load(TW3_VST_PLUGIN))
        std::_Exit(20);
    std::unique_ptr<HostedPlugin> shown = display_host::switched_on(host);
    std::unique_ptr<HostedPlugin> asking = display_host::switched_on(host);
    if (!shown || !asking)
        std::_Exit(21);
    display_host::show_editor(*shown);
    if (display_host::viewable_windows(std::getenv("DISPLAY")) <= 0)
        std::_Exit(22);
    if (row.held == Held::juceEndAfterTheLastClose)
    {
        shown->editClose();
        const int pollingBefore = threads_in_poll();
        kill(serverPid, SIGSTOP);
        // The last close has the helper take JUCE down, which waits on the server.
        shown.reset();
        asking.reset();
        int held = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (held < 20 && std::chrono::steady_clock::now() < end)
        {
            held = threads_in_poll() > pollingBefore ? held + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (held < 20)
            std::_Exit(41); // nothing waited on the stopped server
        exit_now(row.from);
    }
    kill(serverPid, SIGSTOP);
    // Never destroyed: the process ends under it.
    auto* const request = new display_host::HeldEditorRequest(*asking);
    if (!request->held())
        std::_Exit(40); // the server did not hold the request
    heldRequest.store(request);
    request->leave();
    exit_now(row.from);
}

class PluginExitHeldRequest : public display_host::PlayedScripts
{
};

TEST_F(PluginExitHeldRequest, EndsWithTheHostsStatusAndDestroysNothingTheHeldRequestUses)
{
    if (ui_child::is_child())
    {
        const char* asked = std::getenv(caseVariable);
        const char* server = std::getenv(serverVariable);
        serverPid = server ? static_cast<pid_t>(std::atoi(server)) : 0;
        const char* display = std::getenv(displayVariable);
        if (serverPid <= 0 || display == nullptr)
            std::_Exit(24);
        // Named here, after the suite's own display was named as the process started.
        setenv("DISPLAY", display, 1);
        exit_beside_a_held_request(heldCases[std::min<size_t>(asked ? std::strtoul(asked, nullptr, 10) : 0,
                                                              std::size(heldCases) - 1)]);
    }
    std::printf("| exit | from the exit to the end |\n| --- | --- |\n");
    for (size_t k = 0; k < std::size(heldCases); ++k)
    {
        const HeldCase& row = heldCases[k];
        SCOPED_TRACE(row.name);
        ui_child::BareXServer server;
        if (server.display().empty())
            GTEST_SKIP() << "no Xvfb";
        const ui_child::Outcome outcome =
            ui_child::run_as_child({std::string(caseVariable) + "=" + std::to_string(k),
                                    std::string(displayVariable) + "=" + server.display(),
                                    std::string(serverVariable) + "=" + std::to_string(server.pid())});
        const long long ended = monotonic_ns();
        // A server the host left stopped ends as the test's own.
        kill(server.pid(), SIGCONT);
        EXPECT_TRUE(outcome.exited) << outcome.output;
        EXPECT_EQ(outcome.status, chosenStatus)
            << (outcome.status == 40   ? "the stopped server did not hold the request"
                : outcome.status == 41 ? "nothing waited on the stopped server after the last close"
                                       : "")
            << "\n"
            << outcome.output;
        const size_t at = outcome.output.find("exit at ");
        if (at != std::string::npos)
            std::printf(
                "| %s | %.2f s |\n", row.name,
                static_cast<double>(ended - std::strtoll(outcome.output.c_str() + at + 8, nullptr, 10)) /
                    1e9);
    }
}
} // namespace plugin_exit_held_request
