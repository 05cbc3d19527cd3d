/*
 * Exercises the reference-counted start and stop of JUCE, the running of work on its message
 * thread and the handing out of queued messages, then the choice of default fonts and the driver's
 * control panel. The framework tests share process-wide state: the reference count, and JUCE's
 * message manager, which outlives the last reference until releaseParkedGuiFramework() takes it
 * down. They therefore balance initialiseGuiFramework() with shutdownGuiFramework(), and a test
 * that needs a fresh start releases first. The font and panel tests use small fakes for the Wine
 * probe, the driver, the clock and the message box, so they need neither a display nor real
 * waiting.
 */
#include "ui/gui_framework.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "read_ahead_click.h"
#include "ui/default_font_names.h"
#include "ui/driver_control_panel.h"

namespace
{
bool framework_runs()
{
    // Stays false when the callable is not run, so a refused call and a call on the wrong thread
    // both come out as false.
    bool onMessageThread = false;
    const bool ran =
        runOnGuiThread([&] { onMessageThread = juce::MessageManager::existsAndIsCurrentThread(); });
    return ran && onMessageThread;
}
} // namespace

TEST(GuiFramework, RunsWhileAnyReferenceIsHeldAndStartsAgainAfterTheLast)
{
    // The count belongs to the whole process, so a reference leaked by an earlier test would show
    // here first.
    ASSERT_EQ(guiFrameworkReferenceCount(), 0);
    EXPECT_FALSE(framework_runs());

    initialiseGuiFramework();
    initialiseGuiFramework();
    EXPECT_TRUE(framework_runs());
    // The first of two references goes back: the count falls from 2 to 1 and the framework has to
    // keep running.
    shutdownGuiFramework();
    EXPECT_EQ(guiFrameworkReferenceCount(), 1);
    EXPECT_TRUE(framework_runs());
    shutdownGuiFramework();
    EXPECT_EQ(guiFrameworkReferenceCount(), 0);
    EXPECT_FALSE(framework_runs());
    // One shutdown too many has to leave the count at 0. If it fell to -1, the next initialise
    // would only bring it back to 0 and the restart below would fail.
    shutdownGuiFramework();
    EXPECT_EQ(guiFrameworkReferenceCount(), 0);

    initialiseGuiFramework();
    EXPECT_TRUE(framework_runs());
    shutdownGuiFramework();
    EXPECT_FALSE(framework_runs());
}

TEST(GuiFramework, RunsOnTheCallersThreadAndHandsOutMessagesOnlyWhenIdled)
{
    initialiseGuiFramework();
    std::thread::id ranOn;
    bool nested = false;
    // The callable has finished by the time the call returns, so it may write to locals by
    // reference. The inner call is made during the outer one's turn and would block for good if a
    // thread could not enter its own turn again.
    ASSERT_TRUE(runOnGuiThread(
        [&]
        {
            ranOn = std::this_thread::get_id();
            nested = runOnGuiThread([] {}) && isGuiThread();
        }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(nested);
    EXPECT_FALSE(isGuiThread()) << "outside a turn";

    // A message posted from elsewhere waits for the idle call and is handed out on the idling thread; the
    // idle call comes back without waiting for more.
    std::atomic<int> handled{0};
    std::thread::id handledOn;
    std::thread(
        [&]
        {
            juce::MessageManager::callAsync(
                [&]
                {
                    handledOn = std::this_thread::get_id();
                    ++handled;
                });
        })
        .join();
    // The posting thread has been joined, so the message is already queued. The pause gives any
    // dispatcher other than the idle call time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(handled.load(), 0);
    dispatchPendingGuiMessages();
    EXPECT_EQ(handled.load(), 1);
    EXPECT_EQ(handledOn, std::this_thread::get_id());
    // A second idle call finds the message gone: the count staying at 1 shows it is handed out
    // once.
    dispatchPendingGuiMessages();
    EXPECT_EQ(handled.load(), 1);
    shutdownGuiFramework();
    // With the last reference given back, an idle call still has to return normally; there is no
    // other result to check.
    dispatchPendingGuiMessages();
}

TEST(GuiFramework, StartsNoThreadOfItsOwn)
{
    // Linux keeps one directory per thread of the process under /proc/self/task, so counting them
    // gives the number of threads.
    const auto threads = []
    {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
            count += entry.is_directory() ? 1 : 0;
        return count;
    };
    // An earlier test may have left JUCE up without a reference. Unless it is released, initialise
    // would take that instance up again and the thread count would say nothing about a real start.
    releaseParkedGuiFramework();
    ASSERT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    const int before = threads();
    initialiseGuiFramework();
    ASSERT_NE(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    // JUCE's timer thread comes with the first timer, not with the framework.
    EXPECT_EQ(threads(), before);
    shutdownGuiFramework();
}

TEST(GuiFramework, TheLastReferenceLeavesJuceUpUntilItIsReleasedOutsideItsCalls)
{
    initialiseGuiFramework();
    juce::MessageManager* const manager = juce::MessageManager::getInstanceWithoutCreating();
    ASSERT_NE(manager, nullptr);
    // A destruction that waited for a modal dialog gives the last reference back from inside a message.
    juce::MessageManager::callAsync(
        [&]
        {
            // Both calls run inside dispatchPendingGuiMessages(), with JUCE's own dispatch still
            // on the stack. The reference goes at once, but the release must not delete the
            // message manager that is handing out this message.
            shutdownGuiFramework();
            releaseParkedGuiFramework();
        });
    dispatchPendingGuiMessages();
    EXPECT_EQ(guiFrameworkReferenceCount(), 0);
    EXPECT_FALSE(framework_runs());
    EXPECT_EQ(juce::MessageManager::getInstanceWithoutCreating(), manager)
        << "still handing that message out";

    initialiseGuiFramework();
    EXPECT_EQ(juce::MessageManager::getInstanceWithoutCreating(), manager) << "taken up again as it is";
    releaseParkedGuiFramework();
    EXPECT_TRUE(framework_runs()) << "a reference is held";
    shutdownGuiFramework();
    // Only here do both conditions for the release hold: no reference is held and no message is
    // being handed out.
    releaseParkedGuiFramework();
    EXPECT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    EXPECT_FALSE(framework_runs());
}

TEST(GuiFramework, ThreadsTakingTurnsNeverStall)
{
    std::vector<std::thread> users;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int user = 0; user < 4; ++user)
        users.emplace_back(
            [&]
            {
                for (int round = 0; round < 10; ++round)
                {
                    initialiseGuiFramework();
                    runOnGuiThread(
                        [&]
                        {
                            // fetch_add returns the count before this thread entered, so anything
                            // but 0 means another thread is inside its turn. Reading overlapped
                            // first keeps a failure seen in one round from being overwritten by a
                            // later one.
                            overlapped = overlapped.load() || inside.fetch_add(1) != 0 ||
                                         !juce::MessageManager::existsAndIsCurrentThread();
                            inside.fetch_sub(1);
                        });
                    dispatchPendingGuiMessages();
                    shutdownGuiFramework();
                }
            });
    // A stall would show as a join that never returns, not as a failed expectation.
    for (std::thread& user : users)
        user.join();
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(guiFrameworkReferenceCount(), 0);
}

// A click that Xlib read into its queue while JUCE waited for a reply leaves the connection's socket with
// nothing to wake the loop: it is handed out at the very next idle call all the same, not when some later
// event arrives. On the first start of JUCE and on the start after it was released.
TEST(GuiFramework, AClickXlibReadAheadIsHandedOutAtTheNextIdleCall)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    struct Clicked : juce::Component
    {
        int downs = 0;
        int ups = 0;
        void mouseDown(const juce::MouseEvent&) override { ++downs; }
        void mouseUp(const juce::MouseEvent&) override { ++ups; }
    };
    // Both passes release JUCE before they start it, so the second covers a connection opened
    // after an earlier one was closed.
    for (const char* start : {"first start", "start after a release"})
    {
        SCOPED_TRACE(start);
        releaseParkedGuiFramework();
        initialiseGuiFramework();
        std::unique_ptr<Clicked> window;
        int queued = 0;
        ASSERT_TRUE(runOnGuiThread(
            [&]
            {
                window = std::make_unique<Clicked>();
                window->setBounds(0, 0, 100, 100);
                window->setVisible(true);
                window->addToDesktop(0);
            }));
        // DISPLAY may be set and the connection still fail. The window is deleted in a GUI turn
        // while the reference is held, because JUCE components belong to the message thread.
        if (!guiDisplayConnected())
        {
            runOnGuiThread([&] { window.reset(); });
            shutdownGuiFramework();
            GTEST_SKIP() << "JUCE found no display";
        }
        // What the window's showing brought is handed out first.
        for (int idle = 0; idle < 8; ++idle)
            dispatchPendingGuiMessages();
        ASSERT_TRUE(runOnGuiThread(
            [&] { queued = clickReadAheadOnJuceConnection(window->getWindowHandle(), 50, 50); }));
        // One click is a press and a release, hence at least two events. With fewer, the click was
        // not waiting in the queue and the next check would prove nothing.
        ASSERT_GE(queued, 2) << "the round trip read the click ahead";
        dispatchPendingGuiMessages();
        EXPECT_EQ(window->downs, 1);
        EXPECT_EQ(window->ups, 1);
        runOnGuiThread([&] { window.reset(); });
        shutdownGuiFramework();
    }
    releaseParkedGuiFramework();
}

namespace
{
class FixedWineProbe final : public WineProbe
{
public:
    explicit FixedWineProbe(bool wine) : wine_(wine) {}
    bool isRunningUnderWine() const override { return wine_; }

private:
    bool wine_;
};
} // namespace

TEST(DefaultFontNames, FollowTheWineProbe)
{
    const struct
    {
        bool wine;
        const char* sansSerif;
        const char* serif;
        const char* monospaced;
    } cases[] = {
        {true, "Bitstream Vera Sans", "Bitstream Vera Serif", "Bitstream Vera Sans Mono"},
        {false, "Verdana", "Times", "Lucida Console"},
    };
    for (const auto& c : cases)
    {
        const DefaultFontNames names = defaultFontNamesFor(FixedWineProbe(c.wine));
        EXPECT_EQ(names.sansSerif, c.sansSerif);
        EXPECT_EQ(names.serif, c.serif);
        EXPECT_EQ(names.monospaced, c.monospaced);
    }
    // These two lines ask the real probe, so they hold only where the tests run outside Wine.
    EXPECT_FALSE(NativeWineProbe().isRunningUnderWine());
    EXPECT_EQ(platformDefaultFontNames().sansSerif, "Verdana");
}

namespace
{
// Fakes the time spent in the panel by moving the shared clock forward instead of sleeping. It
// holds the clock by reference, so the clock's owner has to outlive the driver.
class TimedDriver final : public ControlPanelDriver
{
public:
    TimedDriver(double& clock, double spentMs, long answer)
        : clock_(clock), spentMs_(spentMs), answer_(answer)
    {
    }
    long showControlPanel() override
    {
        clock_ += spentMs_;
        return answer_;
    }

private:
    double& clock_;
    double spentMs_;
    long answer_;
};

class RecordingSurroundings final : public ControlPanelSurroundings
{
public:
    double millisecondCounter() override { return clock; }
    void showMessageBox(const char* title, const char* text) override
    {
        titles.emplace_back(title);
        texts.emplace_back(text);
    }

    double clock = 1000.0;
    std::vector<std::string> titles;
    std::vector<std::string> texts;
};
} // namespace

TEST(DriverControlPanel, TimeInThePanelCountsAsChangedAndAMissingPanelIsReported)
{
    // The limit itself does not count: 300 ms leaves the device unchanged, 350 ms changes it. In
    // the last row 350 ms would be long enough, but the driver's answer that it has no panel
    // outranks the time and brings the message box.
    const struct
    {
        double spentMs;
        long answer;
        bool changed;
        bool reported;
    } cases[] = {
        {250.0, 0, false, false},
        {300.0, 0, false, false},
        {350.0, 0, true, false},
        {350.0, ControlPanelDriver::noControlPanel, false, true},
    };
    for (const auto& c : cases)
    {
        RecordingSurroundings surroundings;
        // The clock starts at 1000, so a 350 ms panel ends at 1350 and the code under test sees
        // the difference.
        TimedDriver driver(surroundings.clock, c.spentMs, c.answer);
        const ControlPanelOutcome outcome = showDriverControlPanel(&driver, surroundings);
        EXPECT_EQ(outcome.changed, c.changed) << c.spentMs;
        EXPECT_EQ(outcome.takePreferredBufferSize, c.changed) << c.spentMs;
        if (c.reported)
        {
            ASSERT_EQ(surroundings.titles.size(), 1u);
            EXPECT_EQ(surroundings.titles[0], "ASIO");
            EXPECT_EQ(surroundings.texts[0], "This audio device doesn't have a control panel.");
        }
        else
            EXPECT_TRUE(surroundings.titles.empty());
    }
    RecordingSurroundings surroundings;
    EXPECT_FALSE(showDriverControlPanel(nullptr, surroundings).changed);
}
