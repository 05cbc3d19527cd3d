// A user in front of an X display, for tests of what a program's windows show and how they answer the mouse:
// finds a top-level window by its title, reads the screen's pixels over an area, and drags with the pointer's
// first button through the server's test extension (XTest), so that the program gets the events a hand on
// the mouse makes. Its X code is in display/screen_user.cpp, which a suite adds to its sources and links with
// libX11 and libXtst: Xlib's macros (None, Bool, KeyPress...) stay out of the test files, which compile in
// batches beside files that include JUCE and gtest.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

struct ScreenArea
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class ScreenUser
{
public:
    // Opens the display named `display`, or the one DISPLAY names when empty; `isOpen` says whether it did.
    explicit ScreenUser(const std::string& display = std::string());
    ~ScreenUser();
    ScreenUser(const ScreenUser&) = delete;
    ScreenUser& operator=(const ScreenUser&) = delete;

    bool isOpen() const { return display_ != nullptr; }
    // Where the viewable top-level window titled `title` (WM_NAME) lies on the screen; nothing while there
    // is none.
    std::optional<ScreenArea> windowTitled(const std::string& title);
    // Where the window `window` (an X window id) lies on the screen; nothing when it is not viewable.
    std::optional<ScreenArea> windowArea(unsigned long window);
    // The screen's pixels over `area` (cut to the screen), row by row, as 0xRRGGBB; empty when they cannot be
    // read.
    std::vector<uint32_t> capture(const ScreenArea& area);
    // Moves the pointer to (fromX, fromY), presses the first button, moves to (toX, toY) in `steps`, runs
    // `whileHeld` and releases there, in screen coordinates; false without the test extension. A program
    // busy elsewhere reads the button's state as it handles each event: held until `whileHeld` has seen the
    // drag answered, the button is still down when the program gets to the motion.
    bool drag(int fromX, int fromY, int toX, int toY, int steps,
              const std::function<void()>& whileHeld = std::function<void()>());

private:
    _XDisplay* display_ = nullptr;
};
