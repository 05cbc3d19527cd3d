// What the GUI framework does to the process around it: a process that still holds a reference at its end
// exits cleanly, editors opened on a bare X display raise no X error, which a host without an error handler
// of its own would die of, and a host's handler that ends the process from inside the framework's work leaves
// no hang. Each scenario runs in a child process (child_process.h).
#include <gtest/gtest.h>
#include <lua.hpp>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "child_process.h"
#include "display/own_display.h"
#include "tools/test_host/editor_window.h"
#include "ui/gui_framework.h"
#include "ui/gui_instance.h"
#include "ui/guiutil.h"

TEST(FrameworkProcess, ExitsCleanlyAfterGuiutilKeptTheFrameworkRunning)
{
    if (ui_child::is_child())
    {
        // An embedding's plain state: the opener's reference is never given back.
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        lua_pushcfunction(L, luaopen_guiutil);
        lua_call(L, 0, 0);
        ASSERT_EQ(luaL_dostring(L, "font = guiutil.createFont('DejaVu Sans', 0, 14)"), 0);
        lua_close(L);
        return;
    }
    const ui_child::Outcome child = ui_child::run_as_child();
    EXPECT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.status, 0) << child.output;
}

TEST(FrameworkProcess, EditorsOnADisplayWithoutWindowManagerRaiseNoXError)
{
    if (ui_child::is_child())
    {
        // A host as plain as can be: its own window, and Xlib's default error handler, which ends the
        // process on the first error.
        HostEditorWindow host(320, 240, "host", false);
        ASSERT_TRUE(host.isOpen());
        for (int opening = 0; opening < 3; ++opening)
        {
            void* editor = createGUI(nullptr, nullptr, 320, 240, 1, host.handle());
            ASSERT_NE(editor, nullptr);
            // Closing its window waits for the server's answers to everything the editor sent.
            destroyGUI(editor);
        }
        host.pumpEvents();
        return;
    }
    const ui_child::BareXServer server;
    if (server.display().empty())
        GTEST_SKIP() << "no Xvfb to start a bare display";
    const ui_child::Outcome child = ui_child::run_as_child({"DISPLAY=" + server.display()});
    EXPECT_EQ(child.output.find("BadAtom"), std::string::npos) << child.output;
    EXPECT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.status, 0) << child.output;
}

// A host's X error handler ends the process on an error the framework reads from its own connection in the
// middle of its work (one that no lost window raises, which that connection passes on): JUCE's calls under
// way lie below on the exiting thread's stack, and JUCE is left up as the process ends, not shut down under
// them.
TEST(FrameworkProcess, AHostsErrorHandlerEndingTheProcessInsideTheFrameworksWorkEndsItCleanly)
{
    if (ui_child::is_child())
    {
        HostEditorWindow host(320, 240);
        ASSERT_TRUE(host.isOpen());
        void* editor = createGUI(nullptr, nullptr, 320, 240, 1, host.handle());
        ASSERT_TRUE(editor != nullptr);
        endProcessOnAnyXError(0);
        runOnGuiThread(
            [&]
            {
                // The server has no image of a window not shown: its BadMatch is the answer the framework
                // waits for.
                juce::Component* component = static_cast<QelGUIImp*>(editor)->component();
                component->setVisible(false);
                juce::createSnapshotOfNativeWindow(component->getWindowHandle());
            });
        std::_Exit(4);
    }
    const ui_child::BareXServer server;
    if (server.display().empty())
        GTEST_SKIP() << "no Xvfb to start a bare display";
    const ui_child::Outcome child = ui_child::run_as_child({"DISPLAY=" + server.display()});
    EXPECT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_EQ(child.output.find("Sanitizer"), std::string::npos) << child.output;
}

// JUCE's start asks the display for the desktop's theme name and window scaling factor and, on a display that
// does not say, forks children that run gsettings and dconf: a child of a threaded process that allocates
// before its exec, which under AddressSanitizer may wait for ever on a lock another thread held. The displays
// the tests start say (a process of this suite shows its windows on one of its own, child_process.h): a
// first editor start forks nothing there.
TEST(FrameworkProcess, TheFirstEditorStartForksNoChildOnTheTestsDisplays)
{
    if (ui_child::is_child())
    {
        static std::atomic<int> forks{0};
        ASSERT_EQ(pthread_atfork([] { ++forks; }, nullptr, nullptr), 0);
        const ui_child::BareXServer* display = own_display();
        ASSERT_NE(display, nullptr) << "this process has no display of its own";
        const bool owned = display->settingsOwned();
        HostEditorWindow host(320, 240);
        ASSERT_TRUE(host.isOpen());
        void* editor = createGUI(nullptr, nullptr, 320, 240, 1, host.handle());
        ASSERT_NE(editor, nullptr);
        destroyGUI(editor);
        std::printf("settings owned: %s; forks: %d\n", owned ? "yes" : "no", forks.load());
        return;
    }
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    const ui_child::Outcome child = ui_child::run_as_child();
    EXPECT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_NE(child.output.find("settings owned: yes; forks: 0\n"), std::string::npos) << child.output;
}
