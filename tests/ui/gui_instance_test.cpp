#include "ui/gui_instance.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "condition_bound.h"
#include "platform/locks.h"
#include "scripting/controller/parameter_controller.h"
#include "scripting/lua_host/lua_call.h"
#include "tools/test_host/editor_window.h"
#include "ui/freetype_look_and_feel.h"
#include "ui/gui_framework.h"

namespace
{
class GuiInstances : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!desktop.isOpen())
        {
            ASSERT_FALSE(displayNamed()) << "the display DISPLAY names did not open";
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        }
    }
    // A free window whose scripts are nowhere: a blank component.
    static void* create() { return createGUI(nullptr, nullptr, 300, 200, 1, nullptr); }

    // Red all over; each paint measures a text and keeps its width in `measured` (0: the text was left out).
    static constexpr const char* measuresEachPaint =
        "callbacks = callbacks or {}\n"
        "local font = platformGUI.createFont(1, 0, 20)\n"
        "measured = {}\n"
        "function callbacks.onPaint()\n"
        "  measured[#measured + 1] = platformGUI.measureText('W', 100, 1, font)\n"
        "  return { { 250, 0, 0, 320, 240, 255, 0, 0, 255 } }\n"
        "end\n";

    // The widths such a script measured, paint by paint.
    static std::vector<lua_Integer> measured(void* instance)
    {
        const ScopedGUILock hold(instance);
        lua_State* L = getGUILuaState(instance);
        std::vector<lua_Integer> widths;
        lua_getglobal(L, "measured");
        for (int k = 1; lua_istable(L, -1); ++k)
        {
            lua_rawgeti(L, -1, k);
            const bool more = lua_isnumber(L, -1) != 0;
            if (more)
                widths.push_back(lua_tointeger(L, -1));
            lua_pop(L, 1);
            if (!more)
                break;
        }
        lua_pop(L, 1);
        return widths;
    }

    HostEditorWindow desktop{320, 240};
};
} // namespace

TEST_F(GuiInstances, FirstStartsTheFrameworkWithOneLookAndFeelAndTheLastStopsBoth)
{
    ASSERT_EQ(liveGuiInstanceCount(), 0);
    void* first = create();
    void* second = create();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(liveGuiInstanceCount(), 2);
    FreetypeLookAndFeel* shared = sharedGuiLookAndFeel();
    ASSERT_NE(shared, nullptr);
    bool isDefault = false;
    runOnGuiThread([&] { isDefault = &juce::LookAndFeel::getDefaultLookAndFeel() == shared; });
    EXPECT_TRUE(isDefault);

    destroyGUI(first);
    EXPECT_EQ(liveGuiInstanceCount(), 1);
    EXPECT_EQ(sharedGuiLookAndFeel(), shared);
    EXPECT_GT(guiFrameworkReferenceCount(), 0);

    destroyGUI(second);
    EXPECT_EQ(liveGuiInstanceCount(), 0);
    EXPECT_EQ(sharedGuiLookAndFeel(), nullptr);
    EXPECT_EQ(guiFrameworkReferenceCount(), 0);

    void* third = create();
    EXPECT_EQ(liveGuiInstanceCount(), 1);
    EXPECT_NE(sharedGuiLookAndFeel(), nullptr);
    EXPECT_NE(getGUILuaState(third), nullptr);
    EXPECT_NE(getGUIWindowHandle(third), nullptr);
    destroyGUI(third);
    EXPECT_EQ(guiFrameworkReferenceCount(), 0);
}

TEST_F(GuiInstances, WindowGoesInsideTheHostsWindowAndLeavesWithTheInstance)
{
    void* instance = createGUI(nullptr, nullptr, 320, 240, 1, desktop.handle());
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(desktop.childCount(), 1);
    destroyGUI(instance);
    EXPECT_EQ(desktop.childCount(), 0);
}

// The first window of a plug-in may show while a helper still prepares the installed fonts: the host's idle
// calls come back at once meanwhile, with the script's picture painted but for its text (which is neither
// drawn nor measured), and the text comes with the first idle calls after the preparation.
TEST_F(GuiInstances, AWindowShownWhileAnotherThreadPreparesTheFontsIsPaintedAtOnceAndItsTextAfterwards)
{
    // Red all over, with a white bar of text over (40, 60)-(280, 110) that the paint measures first.
    const char* const paintsTextOnRed =
        "callbacks = callbacks or {}\n"
        "local font = platformGUI.createFont(1, 1, 40)\n"
        "function callbacks.onPaint()\n"
        "  local width = platformGUI.measureText('WWWW', 240, 1, font)\n"
        "  return { { 250, 0, 0, 320, 240, 255, 0, 0, 255 },\n"
        "           { 410, 40, 60, 240, 255, 255, 255, 255, 'WWWW', 1, font },\n"
        "           { 250, 40, 200, math.min(width, 240), 10, 0, 0, 255, 255 } }\n"
        "end\n";
    const auto at = [this](const std::vector<uint32_t>& pixels, int x, int y)
    { return pixels[static_cast<size_t>(y * desktop.width() + x)]; };
    const auto showsRed = [&]
    {
        const std::vector<uint32_t> pixels = desktop.capture();
        return !pixels.empty() && at(pixels, 160, 20) == 0xff0000;
    };
    const auto textPixels = [&]
    {
        const std::vector<uint32_t> pixels = desktop.capture();
        int count = 0;
        for (int y = 60; !pixels.empty() && y < 110; ++y)
            for (int x = 40; x < 280; ++x)
                count += at(pixels, x, y) != 0xff0000 ? 1 : 0;
        return count;
    };
    const auto measuredBar = [&]
    {
        const std::vector<uint32_t> pixels = desktop.capture();
        return !pixels.empty() && at(pixels, 42, 205) == 0x0000ff;
    };
    const auto idle = [this]
    {
        desktop.pumpEvents();
        dispatchPendingGuiMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    std::atomic<bool> preparationDone{false};
    std::atomic<bool> released{false};
    std::promise<void> preparing;
    std::thread preparer(
        [&]
        {
            const std::lock_guard<std::mutex> scan(juceFontListLock());
            preparing.set_value();
            // Bounded, so that a paint that waits for the fonts fails the test rather than hangs it.
            const auto end =
                std::chrono::steady_clock::now() + std::chrono::duration<double>(conditionBoundSeconds);
            while (!preparationDone && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            released = true;
        });
    preparing.get_future().wait();
    void* instance = createGUI(nullptr, paintsTextOnRed, 320, 240, 1, desktop.handle());
    ASSERT_NE(instance, nullptr);
    // The picture goes through the X server, late on a busy machine.
    EXPECT_TRUE(step_until(showsRed, idle)) << "nothing painted while the fonts were being prepared";
    for (int call = 0; call < 20; ++call)
        idle();
    EXPECT_FALSE(released) << "the paint waited for the fonts";
    EXPECT_EQ(textPixels(), 0) << "text drawn while the fonts were being prepared";
    EXPECT_FALSE(measuredBar()) << "text measured while the fonts were being prepared";
    preparationDone = true;
    preparer.join();
    EXPECT_TRUE(step_until([&] { return textPixels() > 0 && measuredBar(); }, idle));
    EXPECT_TRUE(showsRed());
    destroyGUI(instance);
}

// The first window on screen of a look-and-feel that has made no typeface yet paints the rest of its picture
// before its text, whose typefaces take longer to make than the rest, and its text at the next timer tick;
// a window opened beside it, the typefaces made, paints its text at once.
TEST_F(GuiInstances, AFirstWindowPaintsItsTextJustAfterTheRestAndALaterWindowAtOnce)
{
    ASSERT_EQ(liveGuiInstanceCount(), 0) << "the look-and-feel must be new";
    HostEditorWindow beside(320, 240);
    ASSERT_TRUE(beside.isOpen());
    const auto idle = [&]
    {
        desktop.pumpEvents();
        beside.pumpEvents();
        dispatchPendingGuiMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    void* first = createGUI(nullptr, measuresEachPaint, 320, 240, 1, desktop.handle());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(step_until(
        [&]
        {
            const std::vector<lua_Integer> widths = measured(first);
            return !widths.empty() && widths.back() > 0;
        },
        idle));
    EXPECT_EQ(measured(first).front(), 0) << "the first paint laid text out";
    void* second = createGUI(nullptr, measuresEachPaint, 320, 240, 1, beside.handle());
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(step_until([&] { return !measured(second).empty(); }, idle));
    EXPECT_GT(measured(second).front(), 0) << "a later window's first paint left its text out";
    destroyGUI(second);
    destroyGUI(first);
}

// An instance made without a window, as the host asks the editor's size, paints its picture once unseen if
// the fonts are ready without waiting, and its first picture on screen then has its text; while another
// thread prepares the fonts, the unseen paint is not made and nothing waits.
TEST_F(GuiInstances, AnInstanceMadeAheadOfItsWindowShowsItsTextInItsFirstPictureOnceTheFontsAreReady)
{
    ASSERT_EQ(liveGuiInstanceCount(), 0) << "the look-and-feel must be new";
    std::promise<void> preparing;
    std::promise<void> prepared;
    std::thread preparer(
        [&]
        {
            const std::lock_guard<std::mutex> scan(juceFontListLock());
            preparing.set_value();
            prepared.get_future().wait();
        });
    preparing.get_future().wait();
    void* instance = createGUI(nullptr, measuresEachPaint, 320, 240, 1 | guiMadeWithoutWindow, nullptr);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(getGUIWindowHandle(instance), nullptr) << "a window made before the host gave one";
    paintGUIAhead(instance);
    EXPECT_TRUE(measured(instance).empty()) << "painted unseen while the fonts were being prepared";
    prepared.set_value();
    preparer.join();

    paintGUIAhead(instance);
    ASSERT_EQ(measured(instance).size(), 1u);
    EXPECT_GT(measured(instance).front(), 0) << "the unseen paint left its text out";
    attachGUI(instance, desktop.handle());
    EXPECT_EQ(desktop.childCount(), 1);
    paintGUINow(instance);
    ASSERT_EQ(measured(instance).size(), 2u) << "not painted as it was shown";
    EXPECT_GT(measured(instance).back(), 0) << "the first picture on screen left its text out";
    EXPECT_TRUE(step_until(
        [&]
        {
            const std::vector<uint32_t> pixels = desktop.capture();
            return !pixels.empty() && pixels[160 * 320 + 160] == 0xff0000;
        },
        [&] { desktop.pumpEvents(); }));
    destroyGUI(instance);
}

// An instance made ahead of its window runs no timer until the window comes: an editor the host never opens
// wakes nothing.
TEST_F(GuiInstances, AnInstanceMadeAheadOfItsWindowTicksOnlyOnceShown)
{
    const char* const countsTicks = "callbacks = callbacks or {}\n"
                                    "ticks = 0\n"
                                    "function callbacks.onTimer() ticks = ticks + 1 end\n"
                                    "platformGUI.setTimerInterval(0.01)\n";
    const auto ticks = [](void* instance)
    {
        const ScopedGUILock hold(instance);
        lua_State* L = getGUILuaState(instance);
        lua_getglobal(L, "ticks");
        const lua_Integer count = lua_tointeger(L, -1);
        lua_pop(L, 1);
        return count;
    };
    const auto idle = [this]
    {
        desktop.pumpEvents();
        dispatchPendingGuiMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    void* instance = createGUI(nullptr, countsTicks, 320, 240, 1 | guiMadeWithoutWindow, nullptr);
    ASSERT_NE(instance, nullptr);
    for (int call = 0; call < 20; ++call)
        idle();
    EXPECT_EQ(ticks(instance), 0) << "ticked with no window";
    attachGUI(instance, desktop.handle());
    EXPECT_TRUE(step_until([&] { return ticks(instance) > 0; }, idle));
    destroyGUI(instance);
}

TEST_F(GuiInstances, LockIsReentrantForItsHolderAndExcludesOtherThreads)
{
    void* instance = create();
    lockGUI(instance);
    lockGUI(instance);
    bool otherEntered = true;
    std::thread([&] { otherEntered = critical_section_try_enter(getGUILock(instance)); }).join();
    EXPECT_FALSE(otherEntered);
    unlockGUI(instance);
    unlockGUI(instance);
    std::thread(
        [&]
        {
            ScopedGUILock hold(instance);
            otherEntered = true;
        })
        .join();
    EXPECT_TRUE(otherEntered);
    destroyGUI(instance);
}

namespace
{
class CountingController final : public QelParameterControllerInterface
{
public:
    void setParameter(int32_t, float) override { ++sets; }
    float getParameter(int32_t) override { return 0.0f; }

    int sets = 0;
};
} // namespace

TEST_F(GuiInstances, ScriptReachesTheEditorsControllerOnlyUntilItIsForgotten)
{
    void* instance = create();
    lua_State* L = getGUILuaState(instance);
    CountingController controller;
    initEditorLua(L, instance, &controller, nullptr);
    const auto set_from_script = [&]
    {
        ScopedGUILock hold(instance);
        runLuaString(L, "controller.setParameter(1, 0.5)", 0);
    };
    set_from_script();
    EXPECT_EQ(controller.sets, 1);
    // What the editor does before its controller goes, while the GUI may still run its script.
    forgetEditorLua(instance);
    set_from_script();
    EXPECT_EQ(controller.sets, 1);
    destroyGUI(instance);
}

TEST(GuiInstanceEntries, NullHandleDoesNothing)
{
    EXPECT_EQ(getGUILuaState(nullptr), nullptr);
    EXPECT_EQ(getGUIWindowHandle(nullptr), nullptr);
    EXPECT_EQ(getGUILock(nullptr), nullptr);
    lockGUI(nullptr);
    unlockGUI(nullptr);
    attachGUI(nullptr, nullptr);
    detachGUI(nullptr);
    setGUITitle(nullptr, "title");
    initEditorLua(nullptr, nullptr, nullptr, nullptr);
    forgetEditorLua(nullptr);
    {
        ScopedGUILock hold(nullptr);
    }
    destroyGUI(nullptr);
    EXPECT_EQ(liveGuiInstanceCount(), 0);
    EXPECT_EQ(guiFrameworkReferenceCount(), 0);
}

TEST(GuiInstanceEntries, VersionAnswers)
{
    EXPECT_EQ(getGUIVersionNumber(), 16777220);
    EXPECT_STREQ(getGUIVersionText(), "#1.#0.#4");
    EXPECT_EQ(getGUIVersionMajor(), 1);
    EXPECT_EQ(getGUIVersionMinor(), 0);
    EXPECT_EQ(getGUIVersionBuild(), 4);
    // "Mar 14 2011 09:30:05"
    const std::string date = getGUIBuildDate();
    ASSERT_EQ(date.size(), 20u);
    EXPECT_EQ(date[11], ' ');
    EXPECT_EQ(date[14], ':');
    EXPECT_EQ(date[17], ':');
}

TEST(GuiInstanceEntries, FreeWindowIsCentredOnItsWorkAreaAtLeast20FromItsCorner)
{
    const struct
    {
        int width, height;
        int x, y;
    } cases[] = {
        {600, 400, 660, 340},
        {1900, 400, 20, 340},
        {601, 1075, 659, 20},
    };
    for (const auto& c : cases)
        EXPECT_EQ(freeWindowPosition(1920, 1080, c.width, c.height), juce::Point<int>(c.x, c.y))
            << c.width << "x" << c.height;
}
