// tw3_test_host --editor: the window a user sees carries the plug-in's name, and --capture writes what it
// shows.
#include "tools/test_host/editor_window.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "temp_folder.h"

// After gtest: Xlib's macros None and Bool would break its templates.
#include <X11/Xlib.h>

namespace
{
// Whether a top-level window of the display is titled `title`.
bool has_top_level_window(Display* display, const std::string& title)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i)
    {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr)
        {
            found = title == name;
            XFree(name);
        }
    }
    if (children != nullptr)
        XFree(children);
    return found;
}
} // namespace

TEST(EditorProgram, TheWindowIsTitledWithThePluginsNameAndTheCaptureIsWhatItShows)
{
    // Held throughout: a bare X server resets itself when its last client leaves.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        ASSERT_FALSE(displayNamed()) << "the display DISPLAY names did not open";
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    EXPECT_EQ(HostEditorWindow(10, 10, "Tarnwell TW-3").title(), "Tarnwell TW-3");

    TempFolder folder;
    const std::string picture = folder / "editor.ppm";
    std::atomic<int> status{-1};
    std::thread program(
        [&]
        {
            status = std::system((std::string(TW3_TEST_HOST_PROGRAM) + " --editor " + TW3_FAKE_PLUGIN +
                                  " 1.5 --capture '" + picture + "'")
                                     .c_str());
        });
    bool titled = false;
    for (int tries = 0; tries < 300 && !titled && status == -1; ++tries)
    {
        titled = has_top_level_window(display, "Fake Synth");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XCloseDisplay(display);
    program.join();
    EXPECT_TRUE(titled);
    EXPECT_EQ(status, 0);

    // The fake draws nothing: the host's black window, 400 x 300.
    std::ifstream in(picture, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string header = "P6\n400 300\n255\n";
    ASSERT_EQ(bytes.size(), header.size() + 400 * 300 * 3);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    EXPECT_EQ(bytes.find_first_not_of('\0', header.size()), std::string::npos);

    const std::string usage =
        std::string(TW3_TEST_HOST_PROGRAM) + " --editor " + TW3_FAKE_PLUGIN + " 1 --capture 2> /dev/null";
    EXPECT_NE(std::system(usage.c_str()), 0);
}
