// The plug-in's editor opened by the test host inside an X11 window of its own, as a Linux host does.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "condition_bound.h"
#include "plugin_fixture.h"
#include "tools/test_host/editor_window.h"

namespace
{
constexpr uint32_t black = 0x000000;
constexpr uint32_t red = 0xff0000;
constexpr uint32_t green = 0x00ff00;
constexpr uint32_t blue = 0x0000ff;
constexpr uint32_t grey = 0x808080;

class PluginEditor : public PluginWithTestScripts
{
protected:
    void SetUp() override
    {
        PluginWithTestScripts::SetUp();
        if (HasFatalFailure())
            return;
        if (!HostEditorWindow(1, 1).isOpen())
        {
            ASSERT_FALSE(displayNamed()) << "the display DISPLAY names did not open";
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        }
        useFixture("app.lua", "rectangles_app.lua");
    }

    // What the editor shows comes from its helper threads, the X server and its script's timer, late on a
    // busy machine.
    static bool idleUntil(HostedPlugin& plugin, HostEditorWindow& window, const std::function<bool()>& done,
                          int idlesPerSecond = 100)
    {
        return idleEditor(plugin, window, conditionBoundSeconds, done, idlesPerSecond);
    }

    // Runs `body` on a fresh instance's editor, open in a window of its own, once at each end of the idle
    // rates hosts use.
    void atEveryIdleRate(const std::function<void(HostedPlugin&, HostEditorWindow&, int)>& body)
    {
        for (const int idlesPerSecond : {10, 100})
        {
            SCOPED_TRACE(idlesPerSecond);
            std::unique_ptr<HostedPlugin> plugin = start();
            ASSERT_TRUE(plugin);
            HostEditorWindow window(640, 400);
            plugin->editOpen(window.handle());
            body(*plugin, window, idlesPerSecond);
            plugin->editClose();
        }
    }

    static uint32_t pixel(const std::vector<uint32_t>& pixels, const HostEditorWindow& window, int x, int y)
    {
        return pixels.empty() ? 0xdeadbeef : pixels[static_cast<size_t>(y * window.width() + x)];
    }
};
} // namespace

TEST_F(PluginEditor, HostLearnsOfTheEditorAndItsSizeBeforeOpeningIt)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    ASSERT_TRUE(plugin);
    EXPECT_NE(plugin->effect()->flags & effFlagsHasEditor, 0);
    const std::optional<ERect> rect = plugin->editGetRect();
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->right, 640);
    EXPECT_EQ(rect->bottom, 400);
    plugin->editIdle();
    plugin->editClose();
}

TEST_F(PluginEditor, ShowsWhatTheAppScriptPaintsInsideTheHostsWindow)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    ASSERT_TRUE(plugin);
    HostEditorWindow window(640, 400);
    EXPECT_EQ(plugin->editOpen(window.handle()), 0);
    EXPECT_EQ(window.childCount(), 1);

    const struct
    {
        int x, y;
        uint32_t colour;
    } expected[] = {
        {5, 5, black},   {10, 10, red},    {49, 39, red},     {50, 39, black},
        {60, 10, green}, {99, 39, green},  {110, 10, blue},   {149, 39, blue},
        {0, 150, grey},  {199, 199, grey}, {200, 199, black}, {639, 399, black},
    };
    std::vector<uint32_t> pixels;
    const bool painted = idleUntil(*plugin, window,
                                   [&]
                                   {
                                       pixels = window.capture();
                                       for (const auto& e : expected)
                                           if (pixel(pixels, window, e.x, e.y) != e.colour)
                                               return false;
                                       return true;
                                   });
    EXPECT_TRUE(painted);
    for (const auto& e : expected)
        EXPECT_EQ(pixel(pixels, window, e.x, e.y), e.colour) << e.x << "," << e.y;
    plugin->editClose();
    EXPECT_EQ(window.childCount(), 0);
}

TEST_F(PluginEditor, DraggingAControlAutomatesItsParameterInOneEditGestureAtEveryIdleRate)
{
    // The mouse is heard only in the host's idle calls, a whole gesture at once when they are far apart.
    atEveryIdleRate(
        [&](HostedPlugin& plugin, HostEditorWindow& window, int idlesPerSecond)
        {
            const auto idleAtRateUntil = [&](const std::function<bool()>& done)
            { return idleUntil(plugin, window, done, idlesPerSecond); };
            ASSERT_TRUE(idleAtRateUntil([&] { return pixel(window.capture(), window, 0, 150) == grey; }));

            host.clearAutomationCalls();
            window.drag(20, 175, 180, 175, 8);
            ASSERT_TRUE(idleAtRateUntil(
                [&]
                {
                    const auto calls = host.automationCalls();
                    return !calls.empty() && calls.back().opcode == audioMasterEndEdit;
                }));
            const std::vector<HostAutomationCall> calls = host.automationCalls();
            ASSERT_GE(calls.size(), 3u);
            EXPECT_EQ(calls.front().opcode, audioMasterBeginEdit);
            EXPECT_EQ(calls.back().opcode, audioMasterEndEdit);
            float last = -1.0f;
            for (size_t i = 1; i + 1 < calls.size(); ++i)
            {
                EXPECT_EQ(calls[i].opcode, audioMasterAutomate);
                EXPECT_GT(calls[i].value, last);
                last = calls[i].value;
            }
            for (const HostAutomationCall& call : calls)
                EXPECT_EQ(call.index, 0);
            // The drag ended at 180 of the slider's 200 pixels.
            EXPECT_NEAR(plugin.getParameter(0), 0.9f, 1e-6f);
            EXPECT_FLOAT_EQ(last, plugin.getParameter(0));
        });
}

TEST_F(PluginEditor, ScriptLearnsOfHostChangesThroughSyncParametersAtEveryIdleRate)
{
    // The script's timer runs in the host's idle calls and repaints there.
    atEveryIdleRate(
        [&](HostedPlugin& plugin, HostEditorWindow& window, int idlesPerSecond)
        {
            plugin.setParameter(0, 0.5f);
            // 0.5 of full grey, cut to a whole level.
            EXPECT_TRUE(idleUntil(
                plugin, window, [&] { return pixel(window.capture(), window, 160, 70) == 0x7f7f7f; },
                idlesPerSecond));
        });
}

TEST_F(PluginEditor, AHostThatNeverIdlesSeesTheFirstPictureAndClosesTheEditorCleanly)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    ASSERT_TRUE(plugin);
    HostEditorWindow window(640, 400);
    // The level block's grey for parameter 0 at 0.25 and 0.5, and for the drag's 0.9.
    constexpr uint32_t quarterGrey = 0x3f3f3f;
    constexpr uint32_t halfGrey = 0x7f7f7f;
    constexpr uint32_t draggedGrey = 0xe5e5e5;
    for (int opening = 0; opening < 2; ++opening)
    {
        plugin->editOpen(window.handle());
        EXPECT_EQ(window.childCount(), 1);
        // Host changes, the mouse and the editor's own timer post work that waits for an idle call that
        // never comes.
        plugin->setParameter(0, 0.25f);
        host.clearAutomationCalls();
        window.drag(20, 175, 180, 175, 8);
        EXPECT_TRUE(step_until([&] { return pixel(window.capture(), window, 20, 20) == red; },
                               [&] { window.pumpEvents(); }))
            << "the picture painted as the editor opened";
        const uint32_t level = pixel(window.capture(), window, 160, 70);
        EXPECT_NE(level, quarterGrey) << "the picture followed the host's change";
        EXPECT_NE(level, draggedGrey) << "the picture answered the mouse";
        EXPECT_TRUE(host.automationCalls().empty()) << "the editor answered the mouse";
        plugin->editClose();
        EXPECT_EQ(window.childCount(), 0);
    }
    // What was left waiting went with the framework: a host that idles again gets a live editor, which
    // follows the host's changes.
    plugin->editOpen(window.handle());
    EXPECT_TRUE(idleUntil(*plugin, window, [&] { return pixel(window.capture(), window, 20, 20) == red; }));
    plugin->setParameter(0, 0.5f);
    EXPECT_TRUE(
        idleUntil(*plugin, window, [&] { return pixel(window.capture(), window, 160, 70) == halfGrey; }));
    plugin->editClose();
}

// Whatever the host asked before, the window shows the script's picture as effEditOpen returns, with no idle
// call: the editor made ready when the host asked its size is the one shown, and a close without an opening
// takes it down.
TEST_F(PluginEditor, TheWindowShowsItsPictureAsTheOpeningReturnsWhateverTheHostAskedBefore)
{
    enum Step
    {
        getRect,
        close,
        idle,
        open,
    };
    const struct
    {
        const char* route;
        std::vector<Step> steps;
    } routes[] = {
        {"open", {open}},
        {"size, open", {getRect, open}},
        {"size, size, idle, open", {getRect, getRect, idle, open}},
        {"size, close, size, open", {getRect, close, getRect, open}},
        {"size, close, open", {getRect, close, open}},
        {"open, size, close, size, open", {open, getRect, close, getRect, open}},
        {"size, then the instance goes", {getRect}},
    };
    for (const auto& route : routes)
    {
        SCOPED_TRACE(route.route);
        std::unique_ptr<HostedPlugin> plugin = start();
        ASSERT_TRUE(plugin);
        HostEditorWindow window(640, 400);
        for (const Step step : route.steps)
            switch (step)
            {
            case getRect:
                ASSERT_TRUE(plugin->editGetRect());
                break;
            case close:
                plugin->editClose();
                EXPECT_EQ(window.childCount(), 0);
                break;
            case idle:
                plugin->editIdle();
                break;
            case open:
                plugin->editOpen(window.handle());
                EXPECT_EQ(window.childCount(), 1);
                EXPECT_TRUE(step_until(
                    [&]
                    {
                        const std::vector<uint32_t> pixels = window.capture();
                        return pixel(pixels, window, 20, 20) == red &&
                               pixel(pixels, window, 70, 20) == green && pixel(pixels, window, 5, 5) == black;
                    },
                    [&] { window.pumpEvents(); }));
                break;
            }
        if (route.steps.back() != open)
            continue;
        // The editor shown lives on: it follows the host's changes as any other.
        plugin->setParameter(0, 1.0f);
        EXPECT_TRUE(
            idleUntil(*plugin, window, [&] { return pixel(window.capture(), window, 160, 70) == 0xffffff; }));
        plugin->editClose();
        EXPECT_EQ(window.childCount(), 0);
    }
}

TEST_F(PluginEditor, TwoInstancesOpenCloseAndReopenTheirEditors)
{
    std::unique_ptr<HostedPlugin> first = start();
    std::unique_ptr<HostedPlugin> second = start();
    ASSERT_TRUE(first && second);
    HostEditorWindow firstWindow(640, 400);
    HostEditorWindow secondWindow(640, 400);
    for (int round = 0; round < 3; ++round)
    {
        first->editOpen(firstWindow.handle());
        second->editOpen(secondWindow.handle());
        EXPECT_EQ(firstWindow.childCount(), 1);
        EXPECT_EQ(secondWindow.childCount(), 1);
        first->editIdle();
        first->editClose();
        EXPECT_EQ(firstWindow.childCount(), 0);
        first->editOpen(firstWindow.handle());
        EXPECT_TRUE(idleUntil(*first, firstWindow,
                              [&] { return pixel(firstWindow.capture(), firstWindow, 20, 20) == red; }));
        second->editClose();
        first->editClose();
    }
    // Closing the plug-in with its editor open takes the editor down first.
    second->editOpen(secondWindow.handle());
    second.reset();
    EXPECT_EQ(secondWindow.childCount(), 0);
}

// A host that asks one instance for its editor's size and opens it from two threads at once (host misuse)
// gets the calls one after the other: one GUI, drawn, and a close that leaves none behind. A burst of rounds,
// since the overlap falls differently each time.
TEST_F(PluginEditor, OneInstancesEditorCallsFromTwoThreadsAtOnceComeOneAfterTheOther)
{
    std::unique_ptr<HostedPlugin> plugin = start();
    ASSERT_TRUE(plugin);
    HostEditorWindow window(640, 400);
    for (int round = 0; round < 20; ++round)
    {
        std::thread sizing(
            [&]
            {
                plugin->editGetRect();
                plugin->editIdle();
            });
        plugin->editOpen(window.handle());
        sizing.join();
        EXPECT_EQ(window.childCount(), 1);
        EXPECT_TRUE(
            idleUntil(*plugin, window, [&] { return pixel(window.capture(), window, 20, 20) == red; }));
        std::thread closing([&] { plugin->editClose(); });
        plugin->editClose();
        closing.join();
        EXPECT_EQ(window.childCount(), 0);
    }
}

namespace
{
// Text drawn light on the notice's dark ground.
bool notice_ink(uint32_t p)
{
    return (p >> 16 & 0xff) >= 0xa0 && (p >> 8 & 0xff) >= 0xa0 && (p & 0xff) >= 0xa0;
}

// The runs of rows that hold ink, each at least `gap` blank rows from the next: the lines of text shown.
int ink_lines(const std::vector<uint32_t>& pixels, int width, int height, int gap = 2)
{
    int lines = 0;
    int blankRows = gap;
    for (int y = 0; y < height; ++y)
    {
        bool ink = false;
        for (int x = 0; x < width && !ink; ++x)
            ink = notice_ink(pixels[static_cast<size_t>(y * width + x)]);
        if (ink && blankRows >= gap)
            ++lines;
        blankRows = ink ? 0 : blankRows + 1;
    }
    return lines;
}
} // namespace

// When the scripts cannot run, the window says why in words instead of staying dark: the instance's own
// problem, or the editor script's alone (the instrument still plays then). The mouse reaches no script
// beneath the words.
TEST_F(PluginEditor, ABrokenInstallIsToldInWordsInTheWindow)
{
    constexpr uint32_t ground = 0x202428;
    const struct
    {
        const char* name;
        const char* script; // null: the whole folder is gone
        const char* text;
        bool editorOnly;
    } cases[] = {
        {"no scripts folder", nullptr, nullptr, false},
        {"a controller script that does not compile", "synth_controller.lua", "callbacks = {\n", false},
        {"an editor script that does not compile", "app.lua", "local = 1\n", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string away = scripts.folder() + " away";
        const std::string kept = c.script ? scripts.read(c.script) : std::string();
        if (c.script)
            scripts.write(c.script, c.text);
        else
            std::filesystem::rename(scripts.folder(), away);
        testing::internal::CaptureStderr();
        std::unique_ptr<HostedPlugin> plugin = start();
        ASSERT_TRUE(plugin);
        const std::optional<ERect> rect = plugin->editGetRect();
        ASSERT_TRUE(rect);
        HostEditorWindow window(rect->right, rect->bottom);
        plugin->editOpen(window.handle());
        std::vector<uint32_t> pixels;
        const bool shown = idleUntil(*plugin, window,
                                     [&]
                                     {
                                         pixels = window.capture();
                                         return ink_lines(pixels, window.width(), window.height()) >= 3;
                                     });
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(shown);
        EXPECT_EQ(pixel(pixels, window, 1, 1), ground);
        if (::testing::Test::HasFailure())
            writePpm(std::string(::testing::TempDir()) + "/broken_install_editor.ppm", pixels, window.width(),
                     window.height());

        host.clearAutomationCalls();
        window.drag(20, 175, 180, 175, 8);
        idleEditor(*plugin, window, 0.3, [] { return false; });
        EXPECT_TRUE(host.automationCalls().empty());
        plugin->editClose();

        if (c.editorOnly)
        {
            plugin->sendMidi({{0, 0x90, 60, 100}});
            StereoBuffer out(4096);
            plugin->processReplacing(nullptr, out.pointers(), 4096);
            EXPECT_GT(out.peak(), 0.01f) << "the instrument plays";
        }
        plugin.reset();
        if (c.script)
            scripts.write(c.script, kept);
        else
            std::filesystem::rename(away, scripts.folder());
    }
}

// After the last instance's close a helper of the plug-in takes JUCE down, and the next editor's opening
// starts it again; a host may make the next instance, and open its editor, while the take-down is under way.
// The next instance is made before the last one closes, or right after.
TEST_F(PluginEditor, AnEditorOpensInTheInstanceMadeAsTheLastOneCloses)
{
    HostEditorWindow window(640, 400);
    const auto paintsRed = [&](HostedPlugin& plugin)
    { return idleUntil(plugin, window, [&] { return pixel(window.capture(), window, 20, 20) == red; }); };
    for (const bool madeBeforeTheClose : {false, true})
    {
        SCOPED_TRACE(madeBeforeTheClose ? "made before the close" : "made after the close");
        for (int round = 0; round < 3; ++round)
        {
            std::unique_ptr<HostedPlugin> closing = start();
            ASSERT_TRUE(closing);
            closing->editOpen(window.handle());
            EXPECT_TRUE(paintsRed(*closing));
            closing->editClose();
            std::unique_ptr<HostedPlugin> next = madeBeforeTheClose ? start() : nullptr;
            closing.reset();
            if (!next)
                next = start();
            ASSERT_TRUE(next);
            next->editOpen(window.handle());
            EXPECT_EQ(window.childCount(), 1);
            EXPECT_TRUE(paintsRed(*next));
            next->editClose();
            EXPECT_EQ(window.childCount(), 0);
        }
    }
}

// A plug-in scanner makes instances and ends, with or without closing them, while the plug-in's helpers
// still prepare the first editor, have more of that work waiting, or free what the instances left: the
// process ends cleanly all the same.
TEST(PluginExit, AProcessThatEndsRightAfterMakingInstancesEndsCleanly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool closesFirst : {false, true})
    {
        SCOPED_TRACE(closesFirst ? "closes the instances first" : "leaves the instances open");
        EXPECT_EXIT(
            {
                ScriptInstall scripts;
                TestHost host;
                if (!host.load(TW3_VST_ENGINE))
                    std::_Exit(2);
                std::vector<std::unique_ptr<HostedPlugin>> plugins;
                for (int k = 0; k < 3; ++k)
                {
                    plugins.push_back(host.createInstance());
                    if (!plugins.back())
                        std::_Exit(3);
                    plugins.back()->open();
                    if (closesFirst)
                        plugins.clear();
                }
                std::exit(0);
            },
            testing::ExitedWithCode(0), "");
    }
}
