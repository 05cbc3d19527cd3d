// A host makes instances, shows an editor and closes them all, three times, unloading and loading the library
// between, and then ends its process right after its last close, beside a dozen spinning threads: the
// plug-in's helper is then taking JUCE down, and on a busy machine it may still be at it when the exit's
// patience runs out. The process ends with the host's status every time.
#include <algorithm>
#include <atomic>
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
#include "spinning_threads.h"

// Named: the test files of a suite may be compiled as one.
namespace plugin_exit_last_close
{
constexpr int chosenStatus = 9;
constexpr int spinners = 12;
constexpr int roundsBeforeTheExit = 3;

// 20 runs; TW3_EXIT_LAST_CLOSE_RUNS changes it.
int runs()
{
    return asked_count("TW3_EXIT_LAST_CLOSE_RUNS", 20);
}

// The last round's host, left loaded as the process ends.
TestHost* lastHost = nullptr;

[[noreturn]] void exit_right_after_the_last_close()
{
    const SpinningThreads busy(spinners);
    const char* display = std::getenv("DISPLAY");
    for (int round = 0; round < roundsBeforeTheExit; ++round)
    {
        auto host = std::make_unique<TestHost>();
        if (!host->load(TW3_VST_PLUGIN))
            std::_Exit(20);
        std::unique_ptr<HostedPlugin> shown = display_host::switched_on(*host);
        std::unique_ptr<HostedPlugin> other = display_host::switched_on(*host);
        if (!shown || !other)
            std::_Exit(21);
        display_host::show_editor(*shown);
        if (display_host::viewable_windows(display) <= 0)
            std::_Exit(22);
        shown->editClose();
        shown.reset();
        other.reset();
        // The library stays loaded after the last round: the host ends right after its last close.
        if (round + 1 == roundsBeforeTheExit)
        {
            lastHost = host.release();
            std::exit(chosenStatus);
        }
    }
    std::_Exit(23);
}

class PluginExitAfterTheLastClose : public display_host::PlayedScripts
{
};

TEST_F(PluginExitAfterTheLastClose, EndsWithTheHostsStatusBesideSpinningThreads)
{
    if (ui_child::is_child())
        exit_right_after_the_last_close();
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    const int total = runs();
    int ended = 0;
    double longest = 0.0;
    for (int run = 0; run < total; ++run)
    {
        const auto began = std::chrono::steady_clock::now();
        const ui_child::Outcome outcome = ui_child::run_as_child();
        longest = std::max(longest,
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        if (outcome.exited && outcome.status == chosenStatus)
            ++ended;
        else
            ADD_FAILURE() << "run " << run << ": " << (outcome.exited ? "status " : "no status ")
                          << outcome.status << "\n"
                          << outcome.output;
    }
    std::printf("%d of %d hosts ended as chosen; the longest lived %.1f s\n", ended, total, longest);
}
} // namespace plugin_exit_last_close
