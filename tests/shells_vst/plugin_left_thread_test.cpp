// A thread of JUCE's that does not stop in time as the window system goes: JUCE's timer thread, held by the
// host in a signal handler that never returns, as a thread stuck for good would be, while the window system
// stops before a new start (the last editor gone, then another asked for) or at exit, with the host's calls
// on its main thread or another, beside a dozen spinning threads or none. JUCE itself would
// cancel the thread, and its catch-all then ends the process (or the thread's object is freed under it): here
// it is left running, the process ends with the status its host chose, one line names the thread left, an
// editor asked for afterwards is refused in one line and the instrument plays on. Each run is a child
// process, a case's runs all at once: each waits out the stop's time, a few seconds.
// The spinning threads are the test's own, beside all of a case's hosts: a dozen in each host would hold the
// machine for the whole case, twenty hosts' start included.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "asked_count.h"
#include "child_process.h"
#include "display_host.h"
#include "held_thread.h"
#include "spinning_threads.h"

// Named: the test files of a suite may be compiled as one.
namespace plugin_left_thread
{
constexpr const char* caseVariable = "TW3_LEFT_THREAD_CASE";
constexpr int chosenStatus = 3;
constexpr const char* leftLine = "did not stop in time; it is left running";
constexpr const char* refusalLine = "no editor: a thread of the editor's window system did not stop in time";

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
    int spinning;      // threads spinning beside the hosts
};

const LeftThreadCase leftThreadCases[] = {
    {"released, an editor asked for again, main thread", StopAt::newStart, true, 0},
    {"released, an editor asked for again, another thread", StopAt::newStart, false, 0},
    {"released, an editor asked for again, beside 12 spinning threads", StopAt::newStart, true, 12},
    {"exit from main", StopAt::exit, true, 0},
    {"exit from another thread", StopAt::exit, false, 0},
    {"exit from main, beside 12 spinning threads", StopAt::exit, true, 12},
    {"exit from another thread, beside 12 spinning threads", StopAt::exit, false, 12},
};

// The runs of each case, all at once; TW3_LEFT_THREAD_RUNS changes it.
int runs_per_case()
{
    return asked_count("TW3_LEFT_THREAD_RUNS", 20);
}

int count_of(const std::string& text, const std::string& line)
{
    int count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
        ++count;
    return count;
}

// The child's standard error, passed on to where it went and kept, so that the host can wait for a line.
// Never destroyed: its reader runs until the process ends, and what it has not passed on by then is lost.
class StandardErrorKept
{
public:
    StandardErrorKept()
    {
        int ends[2] = {-1, -1};
        if (pipe2(ends, O_CLOEXEC) != 0)
            std::_Exit(26);
        const int original = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        dup2(ends[1], STDERR_FILENO);
        close(ends[1]);
        std::thread(
            [this, original, from = ends[0]]
            {
                char chunk[512];
                for (ssize_t got; (got = read(from, chunk, sizeof chunk)) > 0;)
                {
                    (void)!write(original, chunk, static_cast<size_t>(got));
                    const std::lock_guard<std::mutex> hold(mutex_);
                    text_.append(chunk, static_cast<size_t>(got));
                }
            })
            .detach();
    }

    bool has(const char* line)
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        return text_.find(line) != std::string::npos;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

void pause_briefly()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The host's calls: an editor shown, JUCE's timer thread held while it sleeps, then the case's stop.
[[noreturn]] void host_holding_the_timer_thread(const LeftThreadCase& row)
{
    TestHost host;
    if (!host.load(TW3_VST_PLUGIN))
        std::_Exit(20);
    std::unique_ptr<HostedPlugin> plugin = display_host::switched_on(host);
    if (!plugin)
        std::_Exit(21);
    display_host::show_editor(*plugin);
    pid_t timers = 0;
    if (!step_until([&] { return (timers = held_thread::thread_named("JUCE Timer")) != 0; },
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
    if (row.stop == StopAt::exit)
        std::exit(chosenStatus);
    StandardErrorKept& errors = *new StandardErrorKept();
    plugin.reset();
    if (!step_until([&] { return errors.has(leftLine); }, pause_briefly))
        std::_Exit(24);
    std::unique_ptr<HostedPlugin> again = display_host::switched_on(host);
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
    std::exit(chosenStatus);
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
    const int runs = runs_per_case();
    std::printf("| stop | runs | ended as chosen | lines of the thread left | refusals | all runs took |\n"
                "| --- | --- | --- | --- | --- | --- |\n");
    for (size_t k = 0; k < std::size(leftThreadCases); ++k)
    {
        const LeftThreadCase& row = leftThreadCases[k];
        SCOPED_TRACE(row.name);
        TempFolder logs;
        const std::vector<std::string> environment = {std::string(caseVariable) + "=" + std::to_string(k),
                                                      "FONTCONFIG_FILE=" + fonts, "JUCE_FONT_PATH=" + folder};
        const auto began = std::chrono::steady_clock::now();
        const SpinningThreads busy(row.spinning);
        std::vector<pid_t> children;
        for (int run = 0; run < runs; ++run)
            children.push_back(ui_child::start_as_child(environment, logs / std::to_string(run)));
        int ended = 0, said = 0, refused = 0;
        for (int run = 0; run < runs; ++run)
        {
            const BoundedChildEnd end =
                children[static_cast<size_t>(run)] != 0
                    ? wait_for_child_within(children[static_cast<size_t>(run)],
                                            std::chrono::seconds(static_cast<int>(conditionBoundSeconds)))
                    : BoundedChildEnd{"the child could not start"};
            std::stringstream log;
            log << std::ifstream(logs / std::to_string(run)).rdbuf();
            const std::string output = log.str();
            const bool asChosen = end.fault.empty() && end.status == chosenStatus;
            const int leftLines = count_of(output, leftLine);
            const int refusals = count_of(output, refusalLine);
            ended += asChosen ? 1 : 0;
            said += leftLines == 1 ? 1 : 0;
            refused += refusals == 1 ? 1 : 0;
            EXPECT_TRUE(asChosen) << "run " << run << ": " << end.fault << " status " << end.status << "\n"
                                  << output;
            EXPECT_EQ(leftLines, 1) << "run " << run << ":\n" << output;
            EXPECT_EQ(refusals, row.stop == StopAt::newStart ? 1 : 0) << "run " << run << ":\n" << output;
            EXPECT_EQ(count_of(output, "killing thread by force"), 0) << "run " << run << ":\n" << output;
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::printf("| %s | %d | %d | %d | %d | %.1f s |\n", row.name, runs, ended, said, refused, took);
        std::fflush(stdout);
    }
}
} // namespace plugin_left_thread
