// The window system's state once a thread of JUCE's did not stop in time as it was taken down: JUCE's timer
// thread is held for good (held_thread.h) and the last reference's release stops JUCE on the calling thread,
// the main thread or another. The thread is left running, said once, and every call then finds JUCE left:
// no start, no work, no editor. Each run is a child process (child_process.h), both at once.
// A thread JUCE itself gives up on (its own stop, past the time it gave) is named in the line too, whether it
// is among the threads counted or started past them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <juce_events/juce_events.h>

#include "child_process.h"
#include "held_thread.h"
#include "ui/gui_framework.h"

namespace
{
constexpr const char* threadVariable = "TW3_LEFT_THREAD_ON_MAIN";
constexpr const char* leftLine = "did not stop in time; it is left running";

void pause_briefly()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

struct Ticking : juce::Timer
{
    void timerCallback() override {}
};

void leave_the_timer_thread_then_ask_everything()
{
    held_thread::install();
    initialiseGuiFramework();
    // A timer started makes JUCE start its timer thread; kept for the process, as JUCE is.
    ASSERT_TRUE(runOnGuiThread([] { (new Ticking())->startTimer(5); }));
    pid_t timers = 0;
    ASSERT_TRUE(step_until([&] { return (timers = held_thread::thread_named("JUCE Timer")) != 0; },
                           []
                           {
                               dispatchPendingGuiMessages();
                               pause_briefly();
                           }));
    ASSERT_TRUE(step_until([&] { return held_thread::held.load() == timers; },
                           [&]
                           {
                               held_thread::ask_to_hold(timers);
                               pause_briefly();
                           }));
    shutdownGuiFramework();
    releaseParkedGuiFramework();
    EXPECT_TRUE(guiFrameworkThreadLeft());
    EXPECT_FALSE(readyGuiFrameworkForEditor());
    initialiseGuiFramework();
    EXPECT_EQ(guiFrameworkReferenceCount(), 1);
    EXPECT_FALSE(guiDisplayConnected());
    bool ran = false;
    EXPECT_FALSE(runOnGuiThread([&] { ran = true; }));
    EXPECT_FALSE(runTeardownOnGuiThread([&] { ran = true; }));
    EXPECT_FALSE(runUnlessGuiFrameworkBusy([&] { ran = true; }));
    dispatchPendingGuiMessages();
    EXPECT_FALSE(ran);
    shutdownGuiFramework();
    releaseParkedGuiFramework();
    EXPECT_TRUE(guiFrameworkThreadLeft());
    EXPECT_FALSE(readyGuiFrameworkForEditor());
    EXPECT_EQ(held_thread::thread_named("JUCE Timer"), timers);
}
} // namespace

TEST(FrameworkLeftThread, AThreadThatDoesNotStopIsLeftAndNothingStartsOverIt)
{
    if (ui_child::is_child())
    {
        if (std::string(std::getenv(threadVariable)) == "1")
            leave_the_timer_thread_then_ask_everything();
        else
            std::thread(leave_the_timer_thread_then_ask_everything).join();
        return;
    }
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";
#if !defined(__x86_64__)
    GTEST_SKIP() << "the test tells a thread's wait from its registers on x86-64 only";
#endif
    TempFolder logs;
    const char* const onMain[] = {"1", "0"};
    pid_t children[std::size(onMain)] = {};
    for (size_t k = 0; k < std::size(onMain); ++k)
        children[k] = ui_child::start_as_child({std::string(threadVariable) + "=" + onMain[k]},
                                               logs / std::to_string(k));
    for (size_t k = 0; k < std::size(onMain); ++k)
    {
        SCOPED_TRACE(k == 0 ? "stopped on the main thread" : "stopped on another thread");
        ASSERT_NE(children[k], 0);
        const BoundedChildEnd end =
            wait_for_child_within(children[k], std::chrono::seconds(static_cast<int>(conditionBoundSeconds)));
        std::ifstream file(logs / std::to_string(k));
        const std::string output((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(end.fault, "") << output;
        EXPECT_EQ(end.status, 0) << output;
        size_t lines = 0;
        for (size_t at = output.find(leftLine); at != std::string::npos; at = output.find(leftLine, at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << output;
        EXPECT_EQ(output.find("killing thread by force"), std::string::npos) << output;
    }
}

namespace
{
constexpr const char* stubbornVariable = "TW3_LEFT_THREAD_STUBBORN";

// A thread of JUCE's that never stops when asked: it runs until the process ends.
struct Stubborn : juce::Thread
{
    explicit Stubborn(const juce::String& name) : juce::Thread(name) {}
    void run() override
    {
        for (;;)
            sleep(5);
    }
};

// Starts `count` stubborn threads named "stubborn 1" on, and has JUCE stop the last within a short time:
// JUCE gives up on it, and its line names it.
void give_up_on_the_last_of(int count)
{
    std::vector<Stubborn*> threads;
    for (int k = 1; k <= count; ++k)
    {
        // Never deleted: they run as the process ends.
        threads.push_back(new Stubborn("stubborn " + juce::String(k)));
        threads.back()->startThread();
    }
    // Named as it runs: JUCE names each thread first thing.
    ASSERT_TRUE(step_until([&] { return held_thread::thread_named(("stubborn " + std::to_string(count))) != 0; },
                           [] { pause_briefly(); }));
    EXPECT_FALSE(threads.back()->stopThread(50));
    std::fflush(stderr);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}
} // namespace

TEST(FrameworkLeftThread, AThreadJuceGivesUpOnIsNamedCountedOrNot)
{
    if (ui_child::is_child())
        give_up_on_the_last_of(std::atoi(std::getenv(stubbornVariable)));
    // One among the threads counted, and one started past them (16 are counted).
    const int counts[] = {1, 17};
    TempFolder logs;
    for (const int count : counts)
    {
        SCOPED_TRACE(std::to_string(count) + " threads");
        const std::string log = logs / std::to_string(count);
        const pid_t child =
            ui_child::start_as_child({std::string(stubbornVariable) + "=" + std::to_string(count)}, log);
        ASSERT_NE(child, 0);
        const BoundedChildEnd end =
            wait_for_child_within(child, std::chrono::seconds(static_cast<int>(conditionBoundSeconds)));
        std::ifstream file(log);
        const std::string output((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(end.fault, "") << output;
        EXPECT_EQ(end.status, 0) << output;
        const std::string named = "the thread \"stubborn " + std::to_string(count) + "\" " + leftLine;
        EXPECT_NE(output.find(named), std::string::npos) << output;
    }
}
