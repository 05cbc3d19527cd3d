// A thread of JUCE's that does not stop in time as the window system goes: JUCE's timer thread, held by the
// host in a signal handler that never returns, as a thread stuck for good would be, while the window system
// stops before a new start (the last editor gone, then another asked for) or at exit, with the host's calls
// on its main thread or another, quiet, beside a dozen spinning threads of the test's, or with a dozen of the
// host's own spinning from the hold to the end. JUCE itself would cancel the thread, and its catch-all then
// ends the process (or the thread's object is freed under it): here it is left running, the process ends with
// the status its host chose, one line names the thread left (at exit, as what the exit waited for, never the
// X server, which answers), an editor asked for afterwards is refused in one line and the instrument plays
// on. A thread left before the exit is not waited for again: that exit ends well within the patience. A host
// that inserted two copies of the plug-in from two folders, each with its timer thread held, waits the one
// patience of the process, not one per copy. Each run is a child process, a case's runs all at once; the time
// from each host's exit to its end is printed, and a host still there the patience and two seconds after its
// exit has its stacks printed once, to show where the time went.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "asked_count.h"
#include "child_process.h"
#include "display_host.h"
#include "held_thread.h"
#include "spinning_threads.h"
#include "temp_folder.h"

// Named: the test files of a suite may be compiled as one.
namespace plugin_left_thread
{
constexpr const char* caseVariable = "TW3_LEFT_THREAD_CASE";
constexpr int chosenStatus = 3;
constexpr const char* leftLine = "did not stop in time; it is left running";
constexpr const char* refusalLine = "no editor: a thread of the editor's window system did not stop in time";
// What an exit says when the thread it waited for did not stop, and what it must not say of a server that
// answers.
constexpr const char* exitWaitedLine = "the exit waited ";
constexpr const char* timerNamed = "\"JUCE Timer\"";
constexpr const char* serverLine = "its X server did not answer";
// The exit's patience, past which nothing of ours is waited for; a host still there this much later has its
// stacks printed.
constexpr double exitPatienceSeconds = 5.0;
constexpr double stacksPastTheExitSeconds = exitPatienceSeconds + 2.0;
constexpr int hostSpinners = 12;

enum class StopAt
{
    newStart, // the last instance closed, its editor with it: the window system is released, and an editor
              // asked for again
    exit,     // the host ends its process with the editor open
};

struct LeftThreadCase
{
    const char* name;
    StopAt stop;
    bool onMainThread; // the host's calls, and its exit, on its main thread (else on another of its threads)
    int spinning;      // threads spinning beside the hosts, the test's own
    bool hostSpins;    // each host spins a dozen threads of its own from the hold to its end
    int copies = 1;    // copies of the plug-in the host inserted, from folders of their own, each thread held
};

const LeftThreadCase leftThreadCases[] = {
    {"released, an editor asked for again, main thread", StopAt::newStart, true, 0, false},
    {"released, an editor asked for again, another thread", StopAt::newStart, false, 0, false},
    {"released, an editor asked for again, beside 12 spinning threads", StopAt::newStart, true, 12, false},
    {"exit from main", StopAt::exit, true, 0, false},
    {"exit from another thread", StopAt::exit, false, 0, false},
    {"exit from main, beside 12 spinning threads", StopAt::exit, true, 12, false},
    {"exit from another thread, beside 12 spinning threads", StopAt::exit, false, 12, false},
    {"released, an editor asked for again, main thread, 12 of the host's spinning", StopAt::newStart, true, 0,
     true},
    {"released, an editor asked for again, another thread, 12 of the host's spinning", StopAt::newStart,
     false, 0, true},
    {"exit from main, 12 of the host's spinning", StopAt::exit, true, 0, true},
    {"exit from another thread, 12 of the host's spinning", StopAt::exit, false, 0, true},
    {"exit from main, two copies", StopAt::exit, true, 0, false, 2},
    {"exit from another thread, two copies", StopAt::exit, false, 0, false, 2},
};
constexpr const char* copyVariables[] = {"TW3_LEFT_THREAD_FIRST_COPY", "TW3_LEFT_THREAD_SECOND_COPY"};

// The runs of each case, all at once; TW3_LEFT_THREAD_RUNS changes it. Hosts that spin threads of their own
// load the machine with a dozen each: TW3_LEFT_THREAD_SPINNING_RUNS of them a case (20 by hand, a load of
// about 250 on 8 cores). Hosts of two copies run two window systems each: TW3_LEFT_THREAD_COPIES_RUNS.
int runs_of(const LeftThreadCase& row)
{
    if (row.hostSpins)
        return asked_count("TW3_LEFT_THREAD_SPINNING_RUNS", 3);
    return row.copies > 1 ? asked_count("TW3_LEFT_THREAD_COPIES_RUNS", 3)
                          : asked_count("TW3_LEFT_THREAD_RUNS", 20);
}

// Whole nanoseconds of the monotonic clock, which the host and the test share: written and read back as an
// integer, whatever the locale.
long long monotonic_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The host's own exit handler, registered before the load: it runs once every part the plug-in plays in the
// exit is over, before the libraries' finalisers and the process's own end.
void say_the_plugins_part_is_over()
{
    std::printf("exit handlers done at %lld\n", monotonic_ns());
    std::fflush(stdout);
}

[[noreturn]] void exit_as_chosen()
{
    std::printf("exit at %lld\n", monotonic_ns());
    std::fflush(stdout);
    std::exit(chosenStatus);
}

int count_of(const std::string& text, const std::string& line)
{
    int count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
        ++count;
    return count;
}

using display_host::moment_after;
using display_host::read_log;

// Each thread of `process` as the system sees it now: its name, its state (R runs or waits for a processor,
// S sleeps, t is held by a tracer such as the leak checker) and where in the kernel it sleeps; and the process's
// tracer, if any. Read at once, where a debugger may take seconds to attach on a loaded machine.
void print_threads_of(pid_t process)
{
    const std::string folder = "/proc/" + std::to_string(process);
    std::string tracer;
    std::ifstream status(folder + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("TracerPid:", 0) == 0)
            tracer = line;
    std::fprintf(stderr, "  %s\n", tracer.c_str());
    DIR* tasks = opendir((folder + "/task").c_str());
    while (const dirent* task = tasks ? readdir(tasks) : nullptr)
    {
        if (task->d_name[0] == '.')
            continue;
        const std::string at = folder + "/task/" + task->d_name;
        std::string stat = read_log(at + "/stat");
        const size_t close = stat.rfind(')');
        const std::string name = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
        const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
        std::fprintf(stderr, "  thread %s \"%s\" %c in %s\n", task->d_name, name.c_str(), state,
                     read_log(at + "/wchan").c_str());
    }
    if (tasks)
        closedir(tasks);
}

using display_host::StandardErrorKept;

void pause_briefly()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The host's calls: an editor shown, JUCE's timer thread held while it sleeps, in each copy, then the case's
// stop.
[[noreturn]] void host_holding_the_timer_thread(const LeftThreadCase& row)
{
    std::atexit(say_the_plugins_part_is_over);
    TestHost hosts[std::size(copyVariables)];
    std::unique_ptr<HostedPlugin> plugins[std::size(copyVariables)];
    pid_t timers = 0;
    for (int copy = 0; copy < row.copies; ++copy)
    {
        const char* const folder = std::getenv(copyVariables[copy]);
        const std::string library =
            row.copies == 1 ? TW3_VST_PLUGIN
                            : std::string(folder ? folder : ".") + "/" + display_host::copyLibraryName;
        if (!hosts[copy].load(library))
            std::_Exit(20);
        std::unique_ptr<HostedPlugin>& plugin = plugins[copy];
        plugin = display_host::switched_on(hosts[copy]);
        if (!plugin)
            std::_Exit(21);
        display_host::show_editor(*plugin);
        // This copy's timer thread: the one not held already.
        const pid_t before = timers;
        if (!step_until([&] { return (timers = held_thread::thread_named("JUCE Timer", before)) != 0; },
                        [&]
                        {
                            plugin->editIdle();
                            pause_briefly();
                        }))
            std::_Exit(22);
        // Held while it sleeps in its wait, holding no lock.
        if (!step_until([&] { return held_thread::held.load() == timers; },
                        [&]
                        {
                            if (display_host::thread_sleeps(timers))
                                held_thread::ask_to_hold(timers);
                            pause_briefly();
                        }))
            std::_Exit(23);
    }
    std::unique_ptr<HostedPlugin>& plugin = plugins[0];
    // Never destroyed: they spin on as the process ends.
    if (row.hostSpins)
        new SpinningThreads(hostSpinners);
    if (row.stop == StopAt::exit)
        exit_as_chosen();
    StandardErrorKept& errors = *new StandardErrorKept();
    plugin.reset();
    if (!step_until([&] { return errors.has(leftLine); }, pause_briefly))
        std::_Exit(24);
    std::unique_ptr<HostedPlugin> again = display_host::switched_on(hosts[0]);
    if (!again)
        std::_Exit(21);
    // Answered with the editor's size, as always, and refused as it opens.
    again->editGetRect();
    again->editOpen(nullptr);
    if (!step_until([&] { return errors.has(refusalLine); }, pause_briefly))
        std::_Exit(25);
    StereoBuffer out(display_host::block);
    again->sendMidi({{0, 0x90, 69, 100}});
    float loudest = 0.0f;
    for (int k = 0; k < 16; ++k)
    {
        again->processReplacing(nullptr, out.pointers(), display_host::block);
        loudest = std::max(loudest, out.peak());
    }
    if (loudest <= 0.0f)
        std::_Exit(27);
    exit_as_chosen();
}

[[noreturn]] void child(const LeftThreadCase& row)
{
    held_thread::install();
    if (row.onMainThread)
        host_holding_the_timer_thread(row);
    std::thread([&] { host_holding_the_timer_thread(row); }).join();
    std::_Exit(28);
}

class PluginLeftThread : public display_host::PlayedScripts
{
};

TEST_F(PluginLeftThread, AThreadThatDoesNotStopIsLeftRunningAndTheHostEndsAsItChose)
{
    if (ui_child::is_child())
    {
        const char* asked = std::getenv(caseVariable);
        child(leftThreadCases[std::min<size_t>(asked ? std::strtoul(asked, nullptr, 10) : 0,
                                               std::size(leftThreadCases) - 1)]);
    }
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";
#if !defined(__x86_64__)
    GTEST_SKIP() << "the host tells a thread's wait from its registers on x86-64 only";
#endif
    // The tree's own fonts only, so that what a run costs does not grow with the fonts a machine has.
    const std::string fonts = std::string(TW3_SOURCE_DIR) + "/docs/fonts.conf";
    std::stringstream conf;
    conf << std::ifstream(fonts).rdbuf();
    const std::string text = conf.str();
    const size_t open = text.find("<dir>"), close = text.find("</dir>");
    const std::string folder =
        open != std::string::npos && close > open ? text.substr(open + 5, close - open - 5) : std::string();
    TempFolder copies[std::size(copyVariables)];
    for (const TempFolder& copy : copies)
        display_host::install_copy_in(copy.path());
    std::printf("| stop | runs | ended as chosen | lines of the thread left | refusals | from the exit to the host's "
                "last exit handler: least, median, most | from the exit to the end: least, median, most | past the "
                "patience + 2 s |\n| --- | --- | --- | --- | --- | --- | --- | --- |\n");
    for (size_t k = 0; k < std::size(leftThreadCases); ++k)
    {
        const LeftThreadCase& row = leftThreadCases[k];
        SCOPED_TRACE(row.name);
        const int runs = runs_of(row);
        TempFolder logs;
        const std::vector<std::string> environment = {std::string(caseVariable) + "=" + std::to_string(k),
                                                      "FONTCONFIG_FILE=" + fonts, "JUCE_FONT_PATH=" + folder,
                                                      std::string(copyVariables[0]) + "=" + copies[0].path(),
                                                      std::string(copyVariables[1]) + "=" + copies[1].path()};
        const SpinningThreads busy(row.spinning);
        struct Run
        {
            pid_t pid = 0;
            std::string log;
            std::string fault;
            int status = -1;
            double exitToEnd = -1.0;
            double exitToHandlers = -1.0;
            bool stacksShown = false;
        };
        std::vector<Run> played(static_cast<size_t>(runs));
        for (int run = 0; run < runs; ++run)
        {
            Run& one = played[static_cast<size_t>(run)];
            one.log = logs / std::to_string(run);
            one.pid = ui_child::start_as_child(environment, one.log);
            if (one.pid == 0)
                one.fault = "the child could not start";
        }
        const long long began = monotonic_ns();
        const long long boundNs = static_cast<long long>(conditionBoundSeconds * 1e9);
        for (size_t left = played.size(); left > 0;)
        {
            left = 0;
            for (Run& one : played)
            {
                if (one.pid == 0)
                    continue;
                int status = 0;
                const pid_t ended = waitpid(one.pid, &status, WNOHANG);
                const long long now = monotonic_ns();
                const long long exited = moment_after(read_log(one.log), "exit at ");
                if (ended == 0)
                {
                    if (exited != 0 && !one.stacksShown && now - exited > stacksPastTheExitSeconds * 1e9)
                    {
                        // Where the time goes, once: the host is left to end by itself.
                        one.stacksShown = true;
                        std::fprintf(stderr, "run %d of \"%s\", still there %.1f s after its exit:\n",
                                     static_cast<int>(&one - played.data()), row.name,
                                     static_cast<double>(now - exited) / 1e9);
                        print_threads_of(one.pid);
                        print_hung_child_stacks(one.pid);
                    }
                    if (exited != 0 ? now - exited < boundNs : now - began < 3 * boundNs)
                    {
                        ++left;
                        continue;
                    }
                    one.fault = exited != 0 ? "still there the bound of a condition after its exit"
                                            : "never came to its exit";
                    print_hung_child_stacks(one.pid);
                    kill(one.pid, SIGKILL);
                    waitpid(one.pid, &status, 0);
                }
                else if (ended < 0)
                    one.fault = "lost";
                else if (WIFEXITED(status))
                    one.status = WEXITSTATUS(status);
                else
                    one.fault = "ended by signal " + std::to_string(WTERMSIG(status));
                if (exited != 0 && one.fault.empty())
                {
                    one.exitToEnd = static_cast<double>(now - exited) / 1e9;
                    if (const long long done = moment_after(read_log(one.log), "exit handlers done at "); done != 0)
                        one.exitToHandlers = static_cast<double>(done - exited) / 1e9;
                }
                one.pid = 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        int ended = 0, said = 0, refused = 0, pastPatience = 0;
        std::vector<double> times, handlerTimes;
        for (size_t run = 0; run < played.size(); ++run)
        {
            const Run& one = played[run];
            const std::string output = read_log(one.log);
            const bool asChosen = one.fault.empty() && one.status == chosenStatus;
            const int leftLines = count_of(output, leftLine);
            const int refusals = count_of(output, refusalLine);
            ended += asChosen ? 1 : 0;
            said += leftLines == row.copies ? 1 : 0;
            refused += refusals == 1 ? 1 : 0;
            if (one.exitToEnd >= 0.0)
                times.push_back(one.exitToEnd);
            if (one.exitToHandlers >= 0.0)
                handlerTimes.push_back(one.exitToHandlers);
            pastPatience += one.exitToEnd > stacksPastTheExitSeconds || one.stacksShown ? 1 : 0;
            EXPECT_TRUE(asChosen) << "run " << run << ": " << one.fault << " status " << one.status << "\n"
                                  << output;
            // One line for each copy's thread.
            EXPECT_EQ(leftLines, row.copies) << "run " << run << ":\n" << output;
            EXPECT_EQ(refusals, row.stop == StopAt::newStart ? 1 : 0) << "run " << run << ":\n" << output;
            EXPECT_EQ(count_of(output, "killing thread by force"), 0) << "run " << run << ":\n" << output;
            // The server answers: what the exit waited for is the thread, and the line says so by its name.
            EXPECT_EQ(count_of(output, serverLine), 0) << "run " << run << ":\n" << output;
            const size_t waited = output.find(exitWaitedLine);
            if (row.stop == StopAt::exit)
            {
                EXPECT_TRUE(waited != std::string::npos &&
                            output.find(timerNamed, waited) < output.find(leftLine, waited))
                    << "run " << run << ":\n"
                    << output;
            }
            else
            {
                EXPECT_EQ(waited, std::string::npos) << "a thread left before the exit was waited for again\n"
                                                     << output;
            }
            // The exit's patience is the process's, not each copy's: the copy whose thread the exit waits for
            // first spends it, and the other finds it spent.
            if (row.copies > 1)
            {
                EXPECT_LE(one.exitToEnd, stacksPastTheExitSeconds) << "run " << run << ":\n" << output;
            }
        }
        for (std::vector<double>* measured : {&times, &handlerTimes})
        {
            std::sort(measured->begin(), measured->end());
            if (measured->empty())
                measured->push_back(-1.0);
        }
        std::printf("| %s | %d | %d | %d | %d | %.2f, %.2f, %.2f s | %.2f, %.2f, %.2f s | %d |\n", row.name, runs,
                    ended, said, refused, handlerTimes.front(), handlerTimes[handlerTimes.size() / 2],
                    handlerTimes.back(), times.front(), times[times.size() / 2], times.back(), pastPatience);
        std::fflush(stdout);
    }
}
} // namespace plugin_left_thread
