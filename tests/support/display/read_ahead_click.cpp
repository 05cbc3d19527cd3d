/*
 * Leaves a left click waiting unread on JUCE's own X connection: the press and the release are
 * sent to the window over that connection, and the number of events then queued on it is returned,
 * or 0 where JUCE has no display open.
 */
#include "read_ahead_click.h"

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

int clickReadAheadOnJuceConnection(void* window, int x, int y)
{
    juce::XWindowSystem* const system = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* const display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return 0;
    juce::X11Symbols* const x11 = juce::X11Symbols::getInstance();
    const auto target = reinterpret_cast<::Window>(window);
    for (const int type : {ButtonPress, ButtonRelease})
    {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.display = display;
        event.xbutton.window = target;
        event.xbutton.root = DefaultRootWindow(display);
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.button = Button1;
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        event.xbutton.same_screen = True;
        x11->xSendEvent(display, target, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask,
                        &event);
    }
    // The round trip brings whatever the server sent back into Xlib's queue; QueuedAlready then
    // counts that queue without reading more from the connection.
    x11->xSync(display, False);
    return x11->xEventsQueued(display, QueuedAlready);
}
