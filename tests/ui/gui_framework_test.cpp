#include "ui/gui_framework.h"

#include <pthread.h>

#include <thread>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "ui/default_font_names.h"
#include "ui/driver_control_panel.h"

namespace
{
bool framework_runs()
{
    bool onMessageThread = false;
    const bool ran =
        runOnGuiThread([&] { onMessageThread = juce::MessageManager::existsAndIsCurrentThread(); });
    return ran && onMessageThread;
}
} // namespace

TEST(GuiFramework, RunsWhileAnyReferenceIsHeldAndStartsAgainAfterTheLast)
{
    ASSERT_EQ(guiFrameworkReferenceCount(), 0);
    EXPECT_FALSE(framework_runs());

    initialiseGuiFramework();
    initialiseGuiFramework();
    EXPECT_TRUE(framework_runs());
    shutdownGuiFramework();
    EXPECT_EQ(guiFrameworkReferenceCount(), 1);
    EXPECT_TRUE(framework_runs());
    shutdownGuiFramework();
    EXPECT_EQ(guiFrameworkReferenceCount(), 0);
    EXPECT_FALSE(framework_runs());
    shutdownGuiFramework();
    EXPECT_EQ(guiFrameworkReferenceCount(), 0);

    initialiseGuiFramework();
    EXPECT_TRUE(framework_runs());
    shutdownGuiFramework();
    EXPECT_FALSE(framework_runs());
}

TEST(GuiFramework, RunsWorkOnItsOwnThreadAndInlineFromThere)
{
    initialiseGuiFramework();
    std::thread::id worker;
    bool nestedInline = false;
    ASSERT_TRUE(runOnGuiThread(
        [&]
        {
            worker = std::this_thread::get_id();
            nestedInline = runOnGuiThread([] {}) && isGuiThread();
        }));
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_TRUE(nestedInline);
    EXPECT_FALSE(isGuiThread());
    shutdownGuiFramework();
}

TEST(GuiFramework, ItsMessageThreadIsNamedInTheThreadList)
{
    initialiseGuiFramework();
    char name[16] = {};
    ASSERT_TRUE(runOnGuiThread([&] { pthread_getname_np(pthread_self(), name, sizeof(name)); }));
    EXPECT_STREQ(name, "tw3 GUI");
    shutdownGuiFramework();
}

TEST(GuiFramework, ManyThreadsTakingAndGivingReferencesNeverStall)
{
    std::vector<std::thread> users;
    for (int user = 0; user < 4; ++user)
        users.emplace_back(
            []
            {
                for (int round = 0; round < 10; ++round)
                {
                    initialiseGuiFramework();
                    runOnGuiThread([] {});
                    shutdownGuiFramework();
                }
            });
    for (std::thread& user : users)
        user.join();
    EXPECT_EQ(guiFrameworkReferenceCount(), 0);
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
    EXPECT_FALSE(NativeWineProbe().isRunningUnderWine());
    EXPECT_EQ(platformDefaultFontNames().sansSerif, "Verdana");
}

namespace
{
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
