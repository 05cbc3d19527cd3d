#include "ui/lost_window_errors.h"

#include <dlfcn.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xproto.h>

namespace
{
using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);
using SetWireToError = WireToError (*)(Display*, int, WireToError);

// What a request naming a window that is gone fails with: the window itself (properties, configuration,
// mapping, its destruction, a child made in it), the window as a drawable (geometry, paints, a graphics
// context made on it), and then that graphics context. Any other error is not of a lost window's making.
constexpr int lostWindowErrors[] = {BadWindow, BadDrawable, BadGC};

// False: the error goes no further than its connection.
Bool keep_from_host(Display*, XErrorEvent*, xError*)
{
    return False;
}
} // namespace

void keepLostWindowErrorsFromHost()
{
    Display* const display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return;
    // Xlib's own hook for errors of one connection, which it calls before the process's handler. JUCE loaded
    // Xlib for itself, privately.
    void* const library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr)
        return;
    if (const auto set = reinterpret_cast<SetWireToError>(dlsym(library, "XESetWireToError")))
        for (const int code : lostWindowErrors)
            set(display, code, keep_from_host);
    dlclose(library);
}
