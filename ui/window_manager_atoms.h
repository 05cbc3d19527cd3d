// The atoms a window manager brings to an X display. JUCE looks them up only where they exist, yet still sets
// and reads window properties named by them; on a display without a window manager (Xvfb, kiosks, CI) those
// requests name atom None and fail with BadAtom, and a plug-in's host that has no X error handler of its own
// is ended by Xlib's default one. Making the atoms before JUCE opens its display gives it real ones.
#pragma once

// Creates the atoms on the display that DISPLAY names and keeps a connection open, so that a server which
// resets when its last client leaves keeps them until JUCE has its own. Nothing without a display or Xlib.
class WindowManagerAtoms
{
public:
    WindowManagerAtoms();
    ~WindowManagerAtoms();
    WindowManagerAtoms(const WindowManagerAtoms&) = delete;
    WindowManagerAtoms& operator=(const WindowManagerAtoms&) = delete;

    // The connection kept open (an Xlib Display*), null when none could be made.
    void* display() const { return display_; }

private:
    void* library_ = nullptr;
    void* display_ = nullptr;
};
