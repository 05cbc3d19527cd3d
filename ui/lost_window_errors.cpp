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
// context made on it), and then that graphics context. Kept whatever the request.
constexpr int goneWindowErrors[] = {BadWindow, BadDrawable, BadGC};

// What a window that is there but hidden, or moved under another parent, makes fail between JUCE's look at
// it and its request: the focus, given only to a window shown with all its ancestors, and a restacking
// against a sibling that is a sibling no more. A BadMatch of any other request goes on: no other request of
// the editor's fails so when its host's window goes or hides.
constexpr unsigned char hiddenWindowRequests[] = {X_SetInputFocus, X_ConfigureWindow};

// False: the error goes no further than its connection.
Bool keep_from_host(Display*, XErrorEvent*, xError*)
{
    return False;
}

// A BadMatch of those requests goes no further; any other goes on to the process's handler (True, as Xlib's
// own hook answers).
Bool keep_hidden_window_errors_from_host(Display*, XErrorEvent*, xError* error)
{
    for (const unsigned char request : hiddenWindowRequests)
        if (error->majorCode == request)
            return False;
    return True;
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
    {
        for (const int code : goneWindowErrors)
            set(display, code, keep_from_host);
        set(display, BadMatch, keep_hidden_window_errors_from_host);
    }
    dlclose(library);
}
