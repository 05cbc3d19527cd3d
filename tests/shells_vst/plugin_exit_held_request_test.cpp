// A host ends its process while an editor request of the plug-in's waits on an X server that stopped
// answering (SIGSTOP, as a frozen or starved server behaves), from its main thread or from another. Exit
// waits for the window system's work no longer than its patience, then leaves that work to itself: the
// process ends with the host's status, and nothing the waiting request still uses is destroyed, even when the
// server goes on at the very end of the exit and the request with it. The time from the exit to the process's
// end is printed as a table.
// With the editor left open on the stopped server, exit ends by itself however the window system's end meets
// the server: taken by the exiting thread, it first checks that the server answers, within a short bound, and
// asks a server that does not nothing; a server that stops during the end has its round trips given up at the
// exit's patience. Another thread at the window system's work, waiting there on the stopped server, is not
// waited for either once that check has found the server silent: it is left there, said in one line.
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
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bare_x_server.h"
#include "child_process.h"
#include "display_host.h"
#include "asked_count.h"
#include "spinning_threads.h"
#include "temp_folder.h"
#include "tools/test_host/editor_window.h"

// Named: the test files of a suite may be compiled as one.
namespace plugin_exit_held_request
{
constexpr int chosenStatus = 7;
constexpr const char* caseVariable = "TW3_EXIT_HELD_CASE";
constexpr const char* serverVariable = "TW3_EXIT_HELD_SERVER";
constexpr const char* displayVariable = "TW3_EXIT_HELD_DISPLAY";
constexpr const char* pauseVariable = "TW3_EXIT_HELD_PAUSE_MS";
// By hand: another plug-in the stopped-server hosts load in place of ours (a peer's, to compare its exit's
// time in the same rounds), each editor then shown in a window of the host's own, ours too; the pause
// before every exit; and the rows played (their numbers, separated by commas).
constexpr const char* peerVariable = "TW3_EXIT_STOPPED_PLUGIN";
constexpr const char* fixedPauseVariable = "TW3_EXIT_STOPPED_PAUSE_MS";
constexpr const char* rowsVariable = "TW3_EXIT_STOPPED_ROWS";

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

// The host leaves its editor open on the stopped server as it exits, with nothing else under way (the exiting
// thread takes JUCE's end on itself), or while another thread's work waits on the server or on the window
// system: an instance made after the stop asking for its editor (the exiting thread may then find the window
// system free), or a request held beside a restore and a construction under way.
enum class Beside
{
    nothing,
    anEditorAskedForAfterTheStop,
    aHeldRequestARestoreAndAConstruction,
};

// The host's own load as it exits: none, or a dozen threads of its own that only spin, from the stop on.
enum class Load
{
    quiet,
    spinningThreads,
};

struct StoppedCase
{
    Beside beside;
    ExitFrom from;
    Load load;
    const char* name;
};

const StoppedCase stoppedCases[] = {
    {Beside::nothing, ExitFrom::mainThread, Load::quiet, "editor open, nothing else, exit from main"},
    {Beside::nothing, ExitFrom::anotherThread, Load::quiet,
     "editor open, nothing else, exit from another thread"},
    {Beside::anEditorAskedForAfterTheStop, ExitFrom::mainThread, Load::quiet,
     "editor open, an editor asked for after the stop, exit from main"},
    {Beside::anEditorAskedForAfterTheStop, ExitFrom::anotherThread, Load::quiet,
     "editor open, an editor asked for after the stop, exit from another thread"},
    {Beside::aHeldRequestARestoreAndAConstruction, ExitFrom::mainThread, Load::quiet,
     "editor open, a request held, a restore and a construction under way, exit from main"},
    {Beside::nothing, ExitFrom::mainThread, Load::spinningThreads,
     "editor open, nothing else, exit from main, 12 spinning threads"},
    {Beside::nothing, ExitFrom::anotherThread, Load::spinningThreads,
     "editor open, nothing else, exit from another thread, 12 spinning threads"},
    {Beside::anEditorAskedForAfterTheStop, ExitFrom::mainThread, Load::spinningThreads,
     "editor open, an editor asked for after the stop, exit from main, 12 spinning threads"},
    {Beside::aHeldRequestARestoreAndAConstruction, ExitFrom::mainThread, Load::spinningThreads,
     "editor open, a request held, a restore and a construction under way, exit from main, 12 spinning "
     "threads"},
};

// What the plug-in writes when the exit's patience ran out under JUCE's end, its round trips unanswered, and
// when the exit left another thread at the window system's work on the silent server.
constexpr const char* shutDownLine = "its X connection was shut down so that the exit ends";
constexpr const char* notWaitedLine = "the exit did not wait for the thread";
// Rounds per case, each a host of its own on a server of its own, this many quiet hosts at once; a host with
// spinning threads runs alone (its threads take the machine's cores). TW3_EXIT_STOPPED_ROUNDS and
// TW3_EXIT_STOPPED_SPINNING_ROUNDS change them.
const int roundsPerCase = asked_count("TW3_EXIT_STOPPED_ROUNDS", 10);
const int spinningRoundsPerCase = asked_count("TW3_EXIT_STOPPED_SPINNING_ROUNDS", 2);
constexpr int roundsAtOnce = 6;
constexpr int spinningHostsShare = roundsAtOnce;
constexpr int spinners = 12;
// What the plug-in writes when the exit gave up a wait at the end of its patience.
constexpr const char* gaveUpLine = "Tarnwell TW-3: the exit waited ";
// The exit waits for our work at most its patience (5 s) in all: a host still there the bound of a condition
// after its exit waits on something without a deadline. A round that never comes to its exit is killed at
// three times that bound.
constexpr std::chrono::seconds blockedAfterTheExit{static_cast<int>(conditionBoundSeconds)};
// How long the exit lets the other thread's work run on before it comes, spread over a case's rounds: the
// exit comes while the instance is being made, before its editor request takes the window system, or after.
constexpr int mostWorkBeforeTheExitMs = 300;

// The instance made after the stop, kept where the leak checker sees it as the process ends under it.
std::atomic<HostedPlugin*> madeAfterTheStop{nullptr};

// The host's own exit handler, registered before the load: it runs once every part the plug-in plays in the
// exit is over, before the process's own end (the leak checker's pass in a sanitizer build).
void say_the_plugins_part_is_over()
{
    std::printf("exit handlers done at %lld\n", monotonic_ns());
    std::fflush(stdout);
}

[[noreturn]] void exit_with_the_editor_open(const StoppedCase& row, int pauseMs)
{
    std::atexit(say_the_plugins_part_is_over);
    // Never destroyed: the process ends under the threads that use them.
    auto* const host = new TestHost();
    const char* const peer = std::getenv(peerVariable);
    if (!host->load(peer != nullptr ? peer : TW3_VST_PLUGIN))
        std::_Exit(20);
    HostedPlugin* const shown = display_host::switched_on(*host).release();
    HostedPlugin* const asking = display_host::switched_on(*host).release();
    if (shown == nullptr || asking == nullptr)
        std::_Exit(21);
    const std::vector<uint8_t> state = shown->getChunk();
    if (peer == nullptr)
        display_host::show_editor(*shown);
    else
    {
        const std::optional<ERect> size = shown->editGetRect();
        auto* const window = new HostEditorWindow(size ? size->right - size->left : 400,
                                                  size ? size->bottom - size->top : 300);
        if (!window->isOpen())
            std::_Exit(23);
        shown->editOpen(window->handle());
        for (int round = 0; round < 10; ++round)
            shown->editIdle();
    }
    if (display_host::viewable_windows(std::getenv("DISPLAY")) <= 0)
        std::_Exit(22);
    // Never destroyed: they spin on as the process ends.
    if (row.load == Load::spinningThreads)
        new SpinningThreads(spinners);
    kill(serverPid, SIGSTOP);
    if (row.beside == Beside::nothing)
    {
    }
    else if (row.beside == Beside::anEditorAskedForAfterTheStop)
        std::thread(
            [host]
            {
                madeAfterTheStop.store(display_host::switched_on(*host).release());
                if (HostedPlugin* const made = madeAfterTheStop.load())
                    made->editGetRect();
                for (;;)
                    std::this_thread::sleep_for(std::chrono::seconds(1));
            })
            .detach();
    else
    {
        auto* const request = new display_host::HeldEditorRequest(*asking);
        if (!request->held())
            std::_Exit(40); // the server did not hold the request
        // Kept where the leak checker sees it as the process ends under it.
        heldRequest.store(request);
        request->leave();
        std::thread(
            [shown, state]
            {
                for (;;)
                    shown->setChunk(state);
            })
            .detach();
        std::thread(
            [host]
            {
                for (;;)
                    display_host::switched_on(*host).reset();
            })
            .detach();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    exit_now(row.from);
}

// The first field of /proc/loadavg: the machine's load over the last minute.
std::string machine_load()
{
    std::ifstream file("/proc/loadavg");
    std::string load;
    file >> load;
    return load;
}

using display_host::moment_after;
using display_host::read_log;

// The monotonic moment the host wrote as it called exit, 0 before it did.
long long exit_moment(const std::string& output)
{
    return moment_after(output, "exit at ");
}

struct StoppedRound
{
    size_t row = 0;
    int pauseMs = 0;
    std::unique_ptr<ui_child::BareXServer> server;
    pid_t pid = 0;
    std::string log;
    long long started = 0;
    // How it ended: its status, or why it has none.
    bool exited = false;
    int status = -1;
    std::string fault;
    double exitToEnd = -1.0;
    // From the exit to the end of the host's last exit handler.
    double exitToHandlers = -1.0;
};

// A round's share of the hosts run at once.
int share_of(const StoppedRound& round)
{
    return stoppedCases[round.row].load == Load::spinningThreads ? spinningHostsShare : 1;
}

// Plays every round, `roundsAtOnce` shares at a time, until each has ended or been found blocked and killed.
void play_rounds(std::vector<StoppedRound>& rounds, const TempFolder& logs)
{
    const long long blockedNs = std::chrono::nanoseconds(blockedAfterTheExit).count();
    const long long neverExitsNs = static_cast<long long>(3 * conditionBoundSeconds * 1e9);
    size_t next = 0;
    std::vector<StoppedRound*> running;
    int shares = 0;
    while (next < rounds.size() || !running.empty())
    {
        if (next < rounds.size() && shares + share_of(rounds[next]) <= roundsAtOnce)
        {
            StoppedRound& round = rounds[next];
            round.log = logs / std::to_string(next);
            round.server = std::make_unique<ui_child::BareXServer>();
            round.started = monotonic_ns();
            if (!round.server->display().empty())
                round.pid = ui_child::start_as_child(
                    {std::string(caseVariable) + "=" + std::to_string(round.row),
                     std::string(displayVariable) + "=" + round.server->display(),
                     std::string(serverVariable) + "=" + std::to_string(round.server->pid()),
                     std::string(pauseVariable) + "=" + std::to_string(round.pauseMs)},
                    round.log);
            if (round.pid == 0)
            {
                round.fault = round.server->display().empty() ? "no Xvfb" : "not started";
                round.server.reset();
            }
            else
            {
                running.push_back(&round);
                shares += share_of(round);
            }
            ++next;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (auto entry = running.begin(); entry != running.end();)
        {
            StoppedRound& round = **entry;
            int status = 0;
            const pid_t ended = waitpid(round.pid, &status, WNOHANG);
            const long long now = monotonic_ns();
            if (ended == 0)
            {
                const long long exited = exit_moment(read_log(round.log));
                if (exited != 0 ? now - exited < blockedNs : now - round.started < neverExitsNs)
                {
                    ++entry;
                    continue;
                }
                round.fault = exited != 0
                                  ? "blocked: still there " + std::to_string(blockedAfterTheExit.count()) +
                                        " s after its exit"
                                  : "never came to its exit";
                print_hung_child_stacks(round.pid);
                kill(round.pid, SIGKILL);
                waitpid(round.pid, &status, 0);
            }
            else if (ended < 0)
                round.fault = "lost";
            else if (WIFEXITED(status))
            {
                round.exited = true;
                round.status = WEXITSTATUS(status);
            }
            else
                round.fault = "ended by signal " + std::to_string(WTERMSIG(status));
            const std::string output = read_log(round.log);
            if (const long long exited = exit_moment(output); exited != 0 && round.exited)
            {
                round.exitToEnd = static_cast<double>(now - exited) / 1e9;
                if (const long long done = moment_after(output, "exit handlers done at "); done != 0)
                    round.exitToHandlers = static_cast<double>(done - exited) / 1e9;
            }
            // A server the host left stopped ends as the test's own.
            kill(round.server->pid(), SIGCONT);
            round.server.reset();
            shares -= share_of(round);
            entry = running.erase(entry);
        }
    }
}

class PluginExitStoppedServer : public display_host::PlayedScripts
{
};

TEST_F(PluginExitStoppedServer, EndsByItselfWithTheHostsStatusWithTheEditorLeftOpen)
{
    if (ui_child::is_child())
    {
        const char* asked = std::getenv(caseVariable);
        const char* server = std::getenv(serverVariable);
        serverPid = server ? static_cast<pid_t>(std::atoi(server)) : 0;
        const char* display = std::getenv(displayVariable);
        if (serverPid <= 0 || display == nullptr)
            std::_Exit(24);
        setenv("DISPLAY", display, 1);
        const char* pause = std::getenv(pauseVariable);
        exit_with_the_editor_open(stoppedCases[std::min<size_t>(asked ? std::strtoul(asked, nullptr, 10) : 0,
                                                                std::size(stoppedCases) - 1)],
                                  std::clamp(pause ? std::atoi(pause) : 0, 0, mostWorkBeforeTheExitMs));
    }
    if (ui_child::BareXServer probe; probe.display().empty())
        GTEST_SKIP() << "no Xvfb";
    const std::string load = machine_load();
    std::vector<StoppedRound> rounds;
    const char* const fixedPause = std::getenv(fixedPauseVariable);
    const std::string rowsAsked = std::getenv(rowsVariable) != nullptr ? std::getenv(rowsVariable) : "";
    const auto asked = [&](size_t row)
    {
        if (rowsAsked.empty())
            return true;
        std::stringstream list(rowsAsked);
        for (std::string item; std::getline(list, item, ',');)
            if (!item.empty() && std::strtoul(item.c_str(), nullptr, 10) == row)
                return true;
        return false;
    };
    for (size_t row = 0; row < std::size(stoppedCases); ++row)
    {
        if (!asked(row))
            continue;
        const int count =
            stoppedCases[row].load == Load::spinningThreads ? spinningRoundsPerCase : roundsPerCase;
        for (int step = 0; step < count; ++step)
        {
            StoppedRound& round = rounds.emplace_back();
            round.row = row;
            // Closer together early, where the instance is still being made.
            round.pauseMs =
                fixedPause != nullptr ? std::clamp(std::atoi(fixedPause), 0, mostWorkBeforeTheExitMs)
                : count == 1          ? 0
                                      : step * step * mostWorkBeforeTheExitMs / ((count - 1) * (count - 1));
        }
    }
    // Each case's rounds spread over the run, beside every other case's.
    std::stable_sort(rounds.begin(), rounds.end(),
                     [](const StoppedRound& a, const StoppedRound& b) { return a.pauseMs < b.pauseMs; });
    const TempFolder logs;
    play_rounds(rounds, logs);
    std::printf("load %s as the rounds began, %s as they ended%s%s\n| exit | host's status | blocked | "
                "connection shut down "
                "at the patience | another thread's work not waited for | from the exit to the host's last exit "
                "handler: least, median, most | from the exit to the end: least, median, most |\n| --- | --- | --- "
                "| --- | --- | --- | --- |\n",
                load.c_str(), machine_load().c_str(), std::getenv(peerVariable) ? ", the plug-in " : "",
                std::getenv(peerVariable) ? std::getenv(peerVariable) : "");
    for (size_t row = 0; row < std::size(stoppedCases); ++row)
    {
        const StoppedCase& stopped = stoppedCases[row];
        SCOPED_TRACE(stopped.name);
        int played = 0;
        int asChosen = 0;
        int blocked = 0;
        int shutDown = 0;
        int notWaited = 0;
        int gaveUp = 0;
        std::vector<double> times;
        std::vector<double> handlerTimes;
        for (const StoppedRound& round : rounds)
        {
            if (round.row != row)
                continue;
            ++played;
            asChosen += round.exited && round.status == chosenStatus ? 1 : 0;
            const std::string output = read_log(round.log);
            const bool wasShutDown = output.find(shutDownLine) != std::string::npos;
            shutDown += wasShutDown ? 1 : 0;
            notWaited += output.find(notWaitedLine) != std::string::npos ? 1 : 0;
            blocked += round.fault.rfind("blocked", 0) == 0 ? 1 : 0;
            if (round.exitToEnd >= 0.0)
                times.push_back(round.exitToEnd);
            if (round.exitToHandlers >= 0.0)
                handlerTimes.push_back(round.exitToHandlers);
            EXPECT_TRUE(round.exited && round.status == chosenStatus)
                << (round.fault.empty() ? "status " + std::to_string(round.status) : round.fault) << "\n"
                << output;
            // The exit's own check finds the server silent: JUCE's end never waits on it, nor does the exit
            // wait for another thread at the window system's work on it.
            EXPECT_FALSE(wasShutDown) << "the exit waited out its patience on the stopped server\n" << output;
            gaveUp += output.find(gaveUpLine) != std::string::npos ? 1 : 0;
        }
        if (played == 0)
            continue;
        // A quiet host's exit is over within its patience: it waits for what is under way (a font scan, a
        // thread's stop) only as long as the machine takes to end it. A round on a machine that gives that
        // no time for seconds may give a wait up, as it should; most rounds do not.
        if (stopped.load == Load::quiet && std::getenv(peerVariable) == nullptr)
        {
            EXPECT_LT(2 * gaveUp, played) << gaveUp << " of " << played << " exits waited out their patience";
        }
        for (std::vector<double>* measured : {&times, &handlerTimes})
        {
            std::sort(measured->begin(), measured->end());
            if (measured->empty())
                measured->push_back(-1.0);
        }
        const double handlersMedian = handlerTimes[handlerTimes.size() / 2];
        std::printf("| %s | %d of %d | %d | %d | %d | %.2f, %.2f, %.2f s | %.2f, %.2f, %.2f s |\n", stopped.name,
                    asChosen, played, blocked, shutDown, notWaited, handlerTimes.front(), handlersMedian,
                    handlerTimes.back(), times.front(), times[times.size() / 2], times.back());
    }
}
} // namespace plugin_exit_held_request
