// The test host's window for a plug-in's editor: a top-level X11 window on the display that DISPLAY names,
// whose handle goes to effEditOpen as a host's would. The host then reads back what the screen shows inside
// it and sends mouse input to the window the plug-in put there, as the X server would deliver it. A bare
// test display has no window manager: the window gives it the atoms one would have made.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class HostedPlugin;
struct _XDisplay;

// Whether DISPLAY names a display: a window that cannot open there is a fault, where without one the editor's
// tests are skipped.
bool displayNamed();

class HostEditorWindow
{
public:
    // Opens the display and maps the window, titled `title` (UTF-8); `isOpen()` says whether that worked.
    // Without `makeWindowManagerAtoms` the display is left as a bare one is, for plug-ins that must cope.
    HostEditorWindow(int width, int height, const std::string& title = std::string(),
                     bool makeWindowManagerAtoms = true);
    ~HostEditorWindow();
    HostEditorWindow(const HostEditorWindow&) = delete;
    HostEditorWindow& operator=(const HostEditorWindow&) = delete;

    // False as well once the window went: destroyed here, by another client (the host learns of that in
    // `pumpEvents`) or by the server as the connection closed.
    bool isOpen() const { return window_ != 0; }
    // The X11 window id in the form effEditOpen takes.
    void* handle() const { return reinterpret_cast<void*>(window_); }
    int width() const { return width_; }
    int height() const { return height_; }

    // Handles the host connection's own pending events.
    void pumpEvents();
    // The host destroys its window, whatever is inside it, and waits for the server to have done it.
    void destroy();
    // The host's connection closes with the window still there: the server destroys it on its own time.
    void closeConnection();
    // The host's own connection to the display (null once closed).
    _XDisplay* connection() const { return display_; }
    // How many windows the plug-in has put inside this one.
    int childCount();
    // The screen's pixels over the window, row by row, as 0xRRGGBB; empty when they cannot be read.
    std::vector<uint32_t> capture();
    // The title as a window manager reads it (WM_NAME); empty when none.
    std::string title();
    // A left-button press at `from`, motion to `to` in `steps` moves and a release there, each sent to the
    // innermost window under the pointer with window-relative coordinates.
    void drag(int fromX, int fromY, int toX, int toY, int steps);

private:
    unsigned long innermostWindowAt(int x, int y, int& windowX, int& windowY);
    void sendButton(bool press, int x, int y);
    void sendMotion(int x, int y);

    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
    int width_;
    int height_;
};

// Gives the display that DISPLAY names the atoms a window manager would have made, and keeps a connection
// open so that they stay: a plug-in whose toolkit reads them when it is loaded, before the host's window
// exists, then finds them on a bare display too. False without a display.
bool keepWindowManagerAtoms();

// Installs the X error handler of a host whose toolkit ends the process on any error it did not expect (as
// GDK's ends Ardour): exit(`status`), on any connection's error.
void endProcessOnAnyXError(int status);

// Writes pixels as `capture` gives them into a binary PPM image file; false when it cannot be written.
bool writePpm(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height);

// Idles the plug-in's open editor as a host does (the window's events, then effEditIdle, `idlesPerSecond`
// times a second: hosts use 10 to 100) until `done` holds or `seconds` pass; answers whether `done` held.
bool idleEditor(HostedPlugin& plugin, HostEditorWindow& window, double seconds,
                const std::function<bool()>& done, int idlesPerSecond = 100);
