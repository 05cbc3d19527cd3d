#include "ui/lost_window_errors.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/kept.h"

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xproto.h>
// Xlib's record of a connection: its lock's functions and its extensions' records.
#include <X11/Xlibint.h>
#undef min
#undef max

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

using IOErrorHandler = int (*)(Display*);
using SetIOErrorHandler = IOErrorHandler (*)(IOErrorHandler);
using IOErrorExitHandler = void (*)(Display*, void*);
using SetIOErrorExitHandler = void (*)(Display*, IOErrorExitHandler, void*);

// JUCE's connection and the one keeping the window manager's atoms, with room for those of a start whose
// opening failed after they were kept (forgotten once the start ends).
constexpr int mostOwnConnections = 8;
std::atomic<Display*> ownConnections[mostOwnConnections];
// Their sockets, noted as they are kept.
std::atomic<int> ownSockets[mostOwnConnections];
// Which of them broke: an extension's query that then fails on one says nothing of its own.
std::atomic<bool> ownBroken[mostOwnConnections];
// The handler the process had before ours, which every other connection's break goes on to.
std::atomic<IOErrorHandler> processHandler{nullptr};
std::atomic<bool> handlerInFront{false};
std::atomic<bool> broke{false};
// Xlib's setter of a connection's exit, found as ours goes in front.
std::atomic<SetIOErrorExitHandler> setExitHandler{nullptr};
// How many starts of the window system this thread is inside: every connection opened on this thread then is
// one the start opened (the host's own connections are not opened from inside it).
thread_local int startsUnderWay = 0;
// Xlib's hook that sets up a new connection's lock, inside its opening: before the opening's first round
// trip, the only moment a connection can be kept before it might break (Xlib reads a connection's exit before
// it calls the process's handler). What was there before ours, called first: Xlib's own, or the hook of
// another copy of this library that the host loaded from another folder.
using InitDisplayLock = int (*)(Display*);
std::atomic<InitDisplayLock> xlibsInitDisplayLock{nullptr};
std::atomic<bool> openingHookIn{false};
// The connection whose break this thread last passed on to the process's handler, and where on its stack ours
// was then: a handler that chains back into ours calls it for that same connection from deeper down, inside
// that call. Only compared, never undone on the way out, so that a handler that leaves by longjmp leaves no
// mark that keeps the next break from it.
thread_local Display* passedOn = nullptr;
thread_local const void* passedOnFrom = nullptr;
// The same connection once more, where an opening on any thread sees it: a connection Xlib opens at that
// address (the host closed the broken one and opened another) clears it, and a break of the new connection,
// from however deep, is no chained call. A thread claims one the first time it passes a break on, and gives
// it back as it ends; past that many threads at once, a thread has the stack's depth alone to go by.
constexpr int mostPassingThreads = 64;
MADE_BEFORE_LOAD std::atomic<Display*> passedOnMarks[mostPassingThreads] = {};
MADE_BEFORE_LOAD std::atomic<bool> passedOnMarkTaken[mostPassingThreads] = {};

class PassedOnMark
{
public:
    PassedOnMark() = default;
    PassedOnMark(const PassedOnMark&) = delete;
    PassedOnMark& operator=(const PassedOnMark&) = delete;
    ~PassedOnMark()
    {
        if (index_ < 0)
            return;
        passedOnMarks[index_].store(nullptr);
        passedOnMarkTaken[index_].store(false);
        // A break the thread's exit still meets goes by the stack's depth alone.
        index_ = -1;
        tried_ = true;
    }

    void set(Display* display)
    {
        if (index_ < 0 && !tried_)
        {
            tried_ = true;
            for (int k = 0; k < mostPassingThreads && index_ < 0; ++k)
                if (!passedOnMarkTaken[k].exchange(true))
                    index_ = k;
        }
        if (index_ >= 0)
            passedOnMarks[index_].store(display);
    }
    // Whether no connection has opened at `display`'s address since it was set so.
    bool holds(Display* display) const { return index_ < 0 || passedOnMarks[index_].load() == display; }

private:
    int index_ = -1;
    bool tried_ = false;
};
thread_local PassedOnMark passedOnMark;

// A connection opens at `display`: no thread's mark is of it any more.
void clear_marks_of(Display* display)
{
    for (std::atomic<Display*>& mark : passedOnMarks)
    {
        Display* expected = display;
        mark.compare_exchange_strong(expected, nullptr);
    }
}

bool is_own(Display* display)
{
    for (const std::atomic<Display*>& own : ownConnections)
        if (own.load(std::memory_order_acquire) == display)
            return true;
    return false;
}

void stay_after_broken_connection(Display*, void*);

// Keeps `display` as ours: its break goes no further than us, and Xlib's exit does not follow it. Called from
// inside Xlib's opening too, for a connection a start opens, before its first round trip.
void keep_as_own(Display* display, SetIOErrorExitHandler setExit)
{
    if (is_own(display))
        return;
    for (std::atomic<Display*>& own : ownConnections)
    {
        Display* free = nullptr;
        if (own.compare_exchange_strong(free, display, std::memory_order_acq_rel))
        {
            // The descriptor of Xlib's own display record, read without a call.
            ownSockets[&own - ownConnections].store(ConnectionNumber(display));
            ownBroken[&own - ownConnections].store(false);
            setExit(display, stay_after_broken_connection, nullptr);
            return;
        }
    }
}

void note_broken(Display* display)
{
    broke.store(true);
    for (int k = 0; k < mostOwnConnections; ++k)
        if (ownConnections[k].load(std::memory_order_acquire) == display)
            ownBroken[k].store(true);
}

bool own_and_broken(Display* display)
{
    for (int k = 0; k < mostOwnConnections; ++k)
        if (ownConnections[k].load(std::memory_order_acquire) == display)
            return ownBroken[k].load();
    return false;
}

// Called by Xlib on the thread whose request found the connection broken, under no lock of ours.
int on_broken_connection(Display* display)
{
    if (display != nullptr && is_own(display))
    {
        note_broken(display);
        return 0;
    }
    // The stack grows down: deeper is lower.
    const void* const here = __builtin_frame_address(0);
    if (display == passedOn && here < passedOnFrom && passedOnMark.holds(display))
        return 0;
    const IOErrorHandler before = processHandler.load();
    if (before == nullptr)
        return 0;
    Display* const outer = passedOn;
    const void* const outerFrom = passedOnFrom;
    passedOn = display;
    passedOnFrom = here;
    passedOnMark.set(display);
    const int answer = before(display);
    passedOn = outer;
    passedOnFrom = outerFrom;
    passedOnMark.set(outer);
    return answer;
}

// In place of Xlib's exit: returning leaves the connection failed for good.
// Xlib cannot go on with an opening whose connection broke before its first request: that request would be
// written into no buffer (Xlib takes the buffer from the connection). The process ends there as Xlib ends it
// without us, but says why.
[[noreturn]] void end_inside_the_opening()
{
    constexpr char line[] = "the X display's connection broke inside Xlib's opening of it, before its first "
                            "request, where Xlib cannot go on: the process ends as Xlib ends it\n";
    (void)!write(STDERR_FILENO, line, sizeof line - 1);
    std::exit(1);
}

// Xlib answers a query of an extension on a broken connection with a reply it never read (XQueryExtension
// does not look at whether one came): whatever lay on the stack. libXext and libXrandr then make the
// extension's record from it and set up its events at that base, and Xlib writes "Xlib: ignoring invalid
// extension event N" for each past the last event number. A connection of ours that broke has Xlib's release
// of its lock, which ends the making of each record, go through this first: every record of the connection
// says its extension has no events (the base Xlib gives such an extension), so that nothing is set up out of
// range. No event ever comes on it again.
using UnlockFunction = void (*)(Display*);
std::atomic<UnlockFunction> xlibsUnlock{nullptr};

void unlock_broken(Display* display)
{
    for (_XExtension* record = display->ext_procs; record != nullptr; record = record->next)
        record->codes.first_event = 0;
    if (const UnlockFunction xlibs = xlibsUnlock.load())
        xlibs(display);
}

// On the thread that found the break, inside Xlib's report of it, before the call that found it goes on.
void make_no_extension_events(Display* display)
{
    // Without Xlib's threads set up a connection has no lock; the start sets them up before it opens any.
    if (display->lock_fns == nullptr)
        return;
    const UnlockFunction before = display->lock_fns->unlock_display;
    if (before == unlock_broken)
        return;
    // Xlib's own, the same for every connection.
    xlibsUnlock.store(before);
    const UnlockFunction ours = unlock_broken;
    __atomic_store_n(&display->lock_fns->unlock_display, ours, __ATOMIC_RELEASE);
}

void stay_after_broken_connection(Display* display, void*)
{
    note_broken(display);
    if (NextRequest(display) == 1)
        end_inside_the_opening();
    make_no_extension_events(display);
}

// Ours goes in front of the process's handler once, and is never put in front again: a handler the host sets
// later stands in front of ours, and one that chains reaches ours in turn. Put in front again, ours would
// take such a handler as the one before it while that handler takes ours as the one before it. Another copy
// of this library in the process does the same with its own: the later one goes on to the earlier one.
void keep_process_handler_in_front(void* library, SetIOErrorExitHandler setExit)
{
    const auto set = reinterpret_cast<SetIOErrorHandler>(dlsym(library, "XSetIOErrorHandler"));
    if (set == nullptr || handlerInFront.exchange(true))
        return;
    setExitHandler.store(setExit);
    const IOErrorHandler before = set(on_broken_connection);
    if (before != on_broken_connection)
        processHandler.store(before);
}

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
    keepBrokenConnectionFromHost(display);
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

void keepBrokenConnectionFromHost(void* connection)
{
    auto* const display = static_cast<Display*>(connection);
    if (display == nullptr)
        return;
    void* const library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr)
        return;
    const auto setExit = reinterpret_cast<SetIOErrorExitHandler>(dlsym(library, "XSetIOErrorExitHandler"));
    // An Xlib older than its per-connection exit ends the process whatever the handler does: left alone.
    if (setExit != nullptr)
    {
        keep_as_own(display, setExit);
        keep_process_handler_in_front(library, setExit);
    }
    dlclose(library);
}

namespace
{
// A connection opened on a thread inside a start is kept as ours from its opening; any other goes on as Xlib
// would have it.
int keep_from_the_opening(Display* display)
{
    clear_marks_of(display);
    const InitDisplayLock xlibs = xlibsInitDisplayLock.load();
    const int failed = xlibs != nullptr ? xlibs(display) : 0;
    if (failed == 0 && startsUnderWay > 0)
        if (const SetIOErrorExitHandler setExit = setExitHandler.load())
            keep_as_own(display, setExit);
    return failed;
}

// Ours goes in once for the process, like the handler in front, and what was there is called first. Xlib
// puts its own in only as its threads are first set up, which is done here before (Xlib 1.8 does it as it
// loads; JUCE does it too, later): nothing of Xlib's puts it back over ours. Put in again, ours would take
// the hook of another copy of this library that went in since for the one before it, while that one goes on
// to ours. Swapped in one step: another copy may put its own in at the same moment on another thread.
void keep_connections_from_their_opening(void* library)
{
    auto* const hook = static_cast<InitDisplayLock*>(dlsym(library, "_XInitDisplayLock_fn"));
    using InitThreads = Status (*)();
    const auto initThreads = reinterpret_cast<InitThreads>(dlsym(library, "XInitThreads"));
    if (hook == nullptr || initThreads == nullptr || openingHookIn.exchange(true))
        return;
    initThreads();
    const InitDisplayLock ours = keep_from_the_opening;
    InitDisplayLock before = __atomic_load_n(hook, __ATOMIC_ACQUIRE);
    do
        xlibsInitDisplayLock.store(before);
    while (!__atomic_compare_exchange_n(hook, &before, ours, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
}

// libXext's one handler for the process of an extension it could not query: its default writes a line of
// Xlib's own. A connection of ours that broke is refused in our line alone; for every other connection the
// handler before ours says what it says (libXext's line when there was none: its default, which it does not
// hand out).
using ExtensionErrorHandler = int (*)(Display*, const char*, const char*);
std::atomic<ExtensionErrorHandler> extensionHandlerBefore{nullptr};
std::atomic<bool> extensionHandlerIn{false};

int quiet_for_broken_own(Display* display, const char* extension, const char* reason)
{
    if (display != nullptr && own_and_broken(display))
        return 0;
    if (const ExtensionErrorHandler before = extensionHandlerBefore.load())
        return before(display, extension, reason);
    std::fprintf(stderr, "Xlib:  extension \"%s\" %s on display \"%s\".\n", extension, reason,
                 display != nullptr ? DisplayString(display) : "");
    return 0;
}

// In once for the process, for the reasons above, swapped in one step.
void keep_extension_lines_of_broken_connections()
{
    void* const library = dlopen("libXext.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr)
        return;
    auto* const handler = static_cast<ExtensionErrorHandler*>(dlsym(library, "_XExtensionErrorFunction"));
    if (handler != nullptr && !extensionHandlerIn.exchange(true))
    {
        const ExtensionErrorHandler ours = quiet_for_broken_own;
        ExtensionErrorHandler before = __atomic_load_n(handler, __ATOMIC_ACQUIRE);
        do
            extensionHandlerBefore.store(before);
        while (
            !__atomic_compare_exchange_n(handler, &before, ours, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    }
    dlclose(library);
}
} // namespace

StartingConnectionsKept::StartingConnectionsKept()
{
    ++startsUnderWay;
    void* const library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr)
        return;
    if (const auto setExit =
            reinterpret_cast<SetIOErrorExitHandler>(dlsym(library, "XSetIOErrorExitHandler")))
    {
        keep_process_handler_in_front(library, setExit);
        keep_connections_from_their_opening(library);
        keep_extension_lines_of_broken_connections();
    }
    dlclose(library);
}

StartingConnectionsKept::~StartingConnectionsKept()
{
    --startsUnderWay;
}

void forgetOwnConnectionsOtherThan(void* first, void* second)
{
    for (std::atomic<Display*>& own : ownConnections)
    {
        Display* kept = own.load(std::memory_order_acquire);
        if (kept != nullptr && kept != first && kept != second)
            own.compare_exchange_strong(kept, nullptr, std::memory_order_acq_rel);
    }
}

bool ownConnectionBroke()
{
    return broke.load();
}

namespace
{
using GetXcbConnection = void* (*)(Display*);
using Disconnect = void (*)(void*);

// Closes the socket of a connection dropped rather than closed through Xlib. XCB's record of the connection
// under Xlib's (its buffers, the server's setup) goes with it: XCB's disconnect sends nothing, takes no lock
// of Xlib's, and closes that socket itself. Without the library that hands XCB's record out, the socket
// alone is closed. Both libraries stay loaded for the process (`keepGuiLibrariesLoaded`).
void close_dropped(Display* dropped, int socket)
{
    void* const bridge = dlopen("libX11-xcb.so.1", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    void* const xcb = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    const auto connection_of =
        bridge != nullptr ? reinterpret_cast<GetXcbConnection>(dlsym(bridge, "XGetXCBConnection")) : nullptr;
    const auto disconnect =
        xcb != nullptr ? reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect")) : nullptr;
    void* const connection = connection_of != nullptr ? connection_of(dropped) : nullptr;
    if (disconnect != nullptr && connection != nullptr)
        disconnect(connection);
    else
        close(socket);
    if (xcb != nullptr)
        dlclose(xcb);
    if (bridge != nullptr)
        dlclose(bridge);
}
} // namespace

void forgetOwnConnections(bool closeSockets)
{
    for (int k = 0; k < mostOwnConnections; ++k)
        if (Display* const dropped = ownConnections[k].exchange(nullptr, std::memory_order_acq_rel);
            dropped != nullptr && closeSockets)
        {
            close_dropped(dropped, ownSockets[k].load());
            // Xlib's record of it stays, never freed: freeing it is a call on the connection, and the
            // extensions' records of the connection, which only that call takes back, would take a later
            // connection made at its address for it.
            kept_for_the_process(dropped);
        }
    broke.store(false);
}

void forgetOwnConnection(void* connection)
{
    for (std::atomic<Display*>& own : ownConnections)
    {
        Display* expected = static_cast<Display*>(connection);
        if (expected != nullptr && own.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
            return;
    }
}

bool juceHoldsAConnection()
{
    const juce::XWindowSystem* const windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr && windowSystem->getDisplay() != nullptr;
}
