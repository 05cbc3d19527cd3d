#include "ui/lost_window_errors.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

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
// opening failed after they were kept (forgotten once the start ends). Each entry is one word, so that what
// is read of a connection is what was written with it: its address, with the low bit set once it broke (an
// extension's query that then fails on one says nothing of its own), or `claimedEntry` while a keep or a drop
// has the entry. An entry stands for the connection that was open at that address as it was kept: one opened
// there since (ours was closed and its record freed) is not ours, and the opening of it forgets the entry.
constexpr int mostOwnConnections = 8;
std::atomic<uintptr_t> ownConnections[mostOwnConnections];
constexpr uintptr_t brokenBit = 1;
constexpr uintptr_t claimedEntry = 1;
// Their sockets, written by the keep before the entry shows its connection, read by the drop that holds the
// entry claimed.
std::atomic<int> ownSockets[mostOwnConnections];
// The newest of each connection's extension records as it broke: records made after it were made from
// replies that never came (see `unlock_broken`).
std::atomic<_XExtension*> extensionsAtBreak[mostOwnConnections];
// The handler the process had before ours, which every other connection's break goes on to.
std::atomic<IOErrorHandler> processHandler{nullptr};
std::atomic<bool> handlerInFront{false};
std::atomic<bool> broke{false};
// A connection not ours broke in this process: libXext's records may hold one it freed (see the header).
std::atomic<bool> otherBroke{false};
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
// from however deep, is no chained call. A thread claims a mark the first time it passes a break on, and
// gives it back as it ends. The marks grow by blocks as more threads than they hold pass breaks on at once,
// never freed (an opening may be reading one); the first block is there from the load, a later one is
// allocated by the thread that finds every mark taken, as it passes its first break on. Only a thread whose
// block cannot be allocated has the stack's depth alone to go by.
struct PassedOnSlot
{
    std::atomic<Display*> mark;
    std::atomic<bool> taken;
};
constexpr int marksPerBlock = 64;
struct PassedOnMarks
{
    PassedOnSlot slots[marksPerBlock];
    std::atomic<PassedOnMarks*> next;
};
MADE_BEFORE_LOAD PassedOnMarks firstPassedOnMarks = {};

PassedOnSlot* claim_passed_on_slot()
{
    PassedOnMarks* block = &firstPassedOnMarks;
    while (true)
    {
        for (PassedOnSlot& slot : block->slots)
            if (!slot.taken.load(std::memory_order_relaxed) && !slot.taken.exchange(true))
                return &slot;
        PassedOnMarks* next = block->next.load(std::memory_order_acquire);
        if (next == nullptr)
        {
            auto* const grown = new (std::nothrow) PassedOnMarks();
            if (grown == nullptr)
                return nullptr;
            grown->slots[0].taken.store(true);
            if (block->next.compare_exchange_strong(next, grown, std::memory_order_acq_rel))
                return &kept_for_the_process(grown).slots[0];
            // Another thread added a block first: its slots are tried in turn.
            delete grown;
        }
        block = next;
    }
}

class PassedOnMark
{
public:
    PassedOnMark() = default;
    PassedOnMark(const PassedOnMark&) = delete;
    PassedOnMark& operator=(const PassedOnMark&) = delete;
    ~PassedOnMark()
    {
        if (slot_ == nullptr)
            return;
        slot_->mark.store(nullptr);
        slot_->taken.store(false);
        // A break the thread's exit still meets goes by the stack's depth alone.
        slot_ = nullptr;
        tried_ = true;
    }

    void set(Display* display)
    {
        if (slot_ == nullptr && !tried_)
        {
            tried_ = true;
            slot_ = claim_passed_on_slot();
        }
        if (slot_ != nullptr)
            slot_->mark.store(display);
    }
    // Whether no connection has opened at `display`'s address since it was set so.
    bool holds(Display* display) const { return slot_ == nullptr || slot_->mark.load() == display; }

private:
    PassedOnSlot* slot_ = nullptr;
    bool tried_ = false;
};
thread_local PassedOnMark passedOnMark;

// A connection opens at `display`: no thread's mark is of it any more.
void clear_marks_of(Display* display)
{
    for (PassedOnMarks* block = &firstPassedOnMarks; block != nullptr;
         block = block->next.load(std::memory_order_acquire))
        for (PassedOnSlot& slot : block->slots)
        {
            Display* expected = display;
            slot.mark.compare_exchange_strong(expected, nullptr);
        }
}

uintptr_t entry_of(Display* display)
{
    return reinterpret_cast<uintptr_t>(display);
}

// The connection an entry stands for; null for a free or claimed one.
Display* connection_in(uintptr_t entry)
{
    return entry == claimedEntry ? nullptr : reinterpret_cast<Display*>(entry & ~brokenBit);
}

bool is_own(Display* display)
{
    for (const std::atomic<uintptr_t>& own : ownConnections)
        if (connection_in(own.load(std::memory_order_acquire)) == display)
            return true;
    return false;
}

// A connection opens at `display`: an entry of that address stood for one closed since, and is forgotten.
void forget_closed_at(Display* display)
{
    for (std::atomic<uintptr_t>& own : ownConnections)
    {
        uintptr_t entry = own.load(std::memory_order_acquire);
        if (connection_in(entry) == display)
            own.compare_exchange_strong(entry, 0, std::memory_order_acq_rel);
    }
}

void stay_after_broken_connection(Display*, void*);

// Keeps `display` as ours: its break goes no further than us, and Xlib's exit does not follow it. Called from
// inside Xlib's opening too, for a connection a start opens, before its first round trip.
void keep_as_own(Display* display, SetIOErrorExitHandler setExit)
{
    if (is_own(display))
        return;
    for (int k = 0; k < mostOwnConnections; ++k)
    {
        uintptr_t free = 0;
        if (ownConnections[k].compare_exchange_strong(free, claimedEntry, std::memory_order_acq_rel))
        {
            // The descriptor of Xlib's own display record, read without a call.
            ownSockets[k].store(ConnectionNumber(display));
            extensionsAtBreak[k].store(nullptr);
            ownConnections[k].store(entry_of(display), std::memory_order_release);
            setExit(display, stay_after_broken_connection, nullptr);
            return;
        }
    }
}

void note_broken(Display* display)
{
    broke.store(true);
    for (int k = 0; k < mostOwnConnections; ++k)
    {
        uintptr_t unbroken = entry_of(display);
        if (ownConnections[k].compare_exchange_strong(unbroken, unbroken | brokenBit,
                                                      std::memory_order_acq_rel))
            extensionsAtBreak[k].store(display->ext_procs);
    }
}

bool own_and_broken(Display* display)
{
    for (const std::atomic<uintptr_t>& own : ownConnections)
        if (own.load(std::memory_order_acquire) == (entry_of(display) | brokenBit))
            return true;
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
    otherBroke.store(true);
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
    // A connection dropped since is no longer ours to note: a late report of it must not mark the
    // connections open now as broken.
    if (is_own(display))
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

namespace
{
// Xlib's own hook for errors of one connection, which it calls before the process's handler.
void keep_window_errors_of(Display* display, SetWireToError set)
{
    for (const int code : goneWindowErrors)
        set(display, code, keep_from_host);
    set(display, BadMatch, keep_hidden_window_errors_from_host);
}

// Found as a start begins, for the connections it opens.
std::atomic<SetWireToError> setWireToError{nullptr};
} // namespace

void keepLostWindowErrorsFromHost()
{
    Display* const display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return;
    keepBrokenConnectionFromHost(display);
    // JUCE loaded Xlib for itself, privately.
    void* const library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr)
        return;
    if (const auto set = reinterpret_cast<SetWireToError>(dlsym(library, "XESetWireToError")))
        keep_window_errors_of(display, set);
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
    forget_closed_at(display);
    const InitDisplayLock xlibs = xlibsInitDisplayLock.load();
    const int failed = xlibs != nullptr ? xlibs(display) : 0;
    if (failed == 0 && startsUnderWay > 0)
        if (const SetIOErrorExitHandler setExit = setExitHandler.load())
        {
            keep_as_own(display, setExit);
            // JUCE's start asks about windows of other clients (the desktop settings' owner), which may be
            // gone by the time it asks: such errors stay on the connection from its first request on.
            if (const SetWireToError set = setWireToError.load())
                keep_window_errors_of(display, set);
        }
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
        setWireToError.store(reinterpret_cast<SetWireToError>(dlsym(library, "XESetWireToError")));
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
    bool keptBroke = false;
    for (std::atomic<uintptr_t>& own : ownConnections)
    {
        uintptr_t entry = own.load(std::memory_order_acquire);
        const Display* const kept = connection_in(entry);
        if (kept != nullptr && kept != first && kept != second)
            own.compare_exchange_strong(entry, 0, std::memory_order_acq_rel);
        else if (kept != nullptr && (entry & brokenBit) != 0)
            keptBroke = true;
    }
    // A break of an opening that failed (the server went, or reset, as the start connected) is that opening's
    // alone: the start's connections are broken only if one of them broke.
    if (!keptBroke)
        broke.store(false);
}

bool ownConnectionBroke()
{
    return broke.load();
}

bool otherConnectionBroke()
{
    return otherBroke.load();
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
    // XCB's part of the record is given back only once XCB's connection went, its socket with it: nothing is
    // left to close, and the number may be another connection's by now.
    if (dropped->xcb == nullptr)
        return;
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

using FreeDisplayStructure = void (*)(Display*);
using FreeExtData = int (*)(XExtData*);
using IsEventCookie = Bool (*)(Display*, XEvent*);
using StoreEventCookie = void (*)(Display*, XEvent*);
using FreeEventCookies = void (*)(Display*);
using DestroyDatabase = void (*)(_XrmHashBucketRec*);

// Xlib's own functions that free what a record holds, found once Xlib is loaded.
struct XlibFrees
{
    FreeDisplayStructure freeDisplayStructure = nullptr;
    FreeExtData freeExtData = nullptr;
    IsEventCookie isEventCookie = nullptr;
    StoreEventCookie storeEventCookie = nullptr;
    FreeEventCookies freeEventCookies = nullptr;
    DestroyDatabase destroyDatabase = nullptr;
    void (*freeXcbPart)(Display*) = nullptr;

    XlibFrees()
    {
        void* const library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
        if (library == nullptr)
            return;
        const auto find = [library](auto& function, const char* name)
        { function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name)); };
        find(freeDisplayStructure, "_XFreeDisplayStructure");
        find(freeExtData, "_XFreeExtData");
        find(isEventCookie, "_XIsEventCookie");
        find(storeEventCookie, "_XStoreEventCookie");
        find(freeEventCookies, "_XFreeEventCookies");
        find(destroyDatabase, "XrmDestroyDatabase");
        find(freeXcbPart, "_XFreeX11XCBStructure");
        // Xlib stays loaded for the process (`keepGuiLibrariesLoaded`).
        dlclose(library);
    }
    bool complete() const
    {
        return freeDisplayStructure != nullptr && freeExtData != nullptr && isEventCookie != nullptr &&
               storeEventCookie != nullptr && freeEventCookies != nullptr;
    }
};

// Once an extension's record of some connection may be unsound (see `extension_records_sound`), no
// extension's close hook runs again in this process: the hooks of libXext's extensions walk lists that such
// a record may be in.
std::atomic<bool> extensionListsUnsound{false};

// Whether the records `display` has of its extensions may be given back by their own close hooks. libXext's
// set-up of the generic events extension for a connection asks the server for its version, and where that
// reply does not come it frees its record of the connection while leaving it in its list, which every close
// hook of libXext's walks. That set-up follows at once the making of its record in Xlib's, so it may have met
// the break when that record was the newest as the connection broke; and a record made after the break was
// made from a reply that never came, which may have said the extension is there. Once a connection not ours
// broke, libXext's lists may hold such a record of the host's.
bool extension_records_sound(Display* display, const _XExtension* atBreak)
{
    for (const _XExtension* made = display->ext_procs; made != nullptr; made = made->next)
    {
        if (made->name != nullptr && std::strcmp(made->name, "Generic Event Extension") == 0)
            extensionListsUnsound.store(true);
        if (made == atBreak)
            break;
    }
    return !extensionListsUnsound.load() && !otherBroke.load();
}

// A dropped connection's lock is taken by no one any more: the thread that found the break may have kept it
// for good, and a close hook that takes it would wait for ever.
void no_lock(Display*) {}

// The events queued go to the free ones, as a close discards them, and Xlib's free then gives back each
// one's data (an extension's event, such as XInput2's, holds some of its own).
void discard_queued_events(Display* display)
{
    if (display->head == nullptr)
        return;
    display->tail->next = display->qfree;
    display->qfree = display->head;
    display->head = display->tail = nullptr;
    display->qlen = 0;
}

// What Xlib's close does on the connection before its free, without the requests: each screen's default
// graphics context (freed by a request; its record is ours to free) and each extension's close hook, which
// gives back the extension's own record of the connection and asks the server nothing. Run while XCB's
// record of the broken connection is still there, as in Xlib's close.
void close_on_our_side(Display* display, const XlibFrees& frees)
{
    if (display->lock_fns != nullptr)
    {
        display->lock_fns->lock_display = no_lock;
        display->lock_fns->unlock_display = no_lock;
    }
    discard_queued_events(display);
    for (int k = 0; display->screens != nullptr && k < display->nscreens; ++k)
        if (GC context = display->screens[k].default_gc)
        {
            frees.freeExtData(context->ext_data);
            std::free(context);
            display->screens[k].default_gc = nullptr;
        }
    for (_XExtension* extension = display->ext_procs; extension != nullptr; extension = extension->next)
        if (extension->close_display != nullptr)
            extension->close_display(display, &extension->codes);
}

// Where the extensions' records cannot be given back: what Xlib's record holds goes, by Xlib's free functions
// where it has them, and the bare record stays with its lock, so that no later connection takes its address
// while an extension's record of it, found by that address, remains.
void give_back_all_but_the_record(Display* display, const XlibFrees& frees)
{
    while (_XExtension* const extension = display->ext_procs)
    {
        display->ext_procs = extension->next;
        std::free(extension->name);
        std::free(extension);
    }
    if (_XFreeFuncRec* const free = display->free_funcs)
    {
        const std::pair<const void*, FreeFuncType> held[] = {
            {display->im_filters, free->im_filters},
            {display->cms.clientCmaps, free->clientCmaps},
            {display->cms.defaultCCCs, free->defaultCCCs},
            {display->cms.perVisualIntensityMaps, free->intensityMaps},
            {display->atoms, free->atoms},
            {display->key_bindings, free->key_bindings},
            {display->context_db, free->context_db},
            {display->xkb_info, free->xkb},
        };
        for (const auto& [part, freeIt] : held)
            if (part != nullptr && freeIt != nullptr)
                freeIt(display);
        if (display->modifiermap != nullptr && free->modifiermap != nullptr)
            free->modifiermap(display->modifiermap);
    }
    display->im_filters = nullptr;
    display->cms.clientCmaps = nullptr;
    display->cms.defaultCCCs = nullptr;
    display->cms.perVisualIntensityMaps = nullptr;
    display->atoms = nullptr;
    display->key_bindings = nullptr;
    display->context_db = nullptr;
    display->xkb_info = nullptr;
    display->modifiermap = nullptr;
    if (display->db != nullptr && (display->flags & XlibDisplayDfltRMDB) != 0 &&
        frees.destroyDatabase != nullptr)
        frees.destroyDatabase(display->db);
    display->db = nullptr;
    for (int k = 0; display->screens != nullptr && k < display->nscreens; ++k)
    {
        Screen& screen = display->screens[k];
        for (int j = 0; screen.depths != nullptr && j < screen.ndepths; ++j)
        {
            Depth& depth = screen.depths[j];
            for (int v = 0; depth.visuals != nullptr && v < depth.nvisuals; ++v)
                frees.freeExtData(depth.visuals[v].ext_data);
            std::free(depth.visuals);
        }
        std::free(screen.depths);
        if (screen.default_gc != nullptr)
        {
            frees.freeExtData(screen.default_gc->ext_data);
            std::free(screen.default_gc);
        }
        frees.freeExtData(screen.ext_data);
    }
    std::free(display->screens);
    display->screens = nullptr;
    display->nscreens = 0;
    for (int k = 0; display->pixmap_format != nullptr && k < display->nformats; ++k)
        frees.freeExtData(display->pixmap_format[k].ext_data);
    std::free(display->pixmap_format);
    display->pixmap_format = nullptr;
    display->nformats = 0;
    // The events queued and the free ones; an extension's event's data goes to the cookie jar first, and
    // the jar is emptied, as Xlib's free does.
    discard_queued_events(display);
    for (_XQEvent* event = display->qfree; event != nullptr; event = event->next)
        if (frees.isEventCookie(display, &event->event))
            frees.storeEventCookie(display, &event->event);
    if (display->cookiejar != nullptr)
        frees.freeEventCookies(display);
    while (_XQEvent* const event = display->qfree)
    {
        display->qfree = event->next;
        std::free(event);
    }
    while (_XConnectionInfo* const connection = display->im_fd_info)
    {
        display->im_fd_info = connection->next;
        std::free(connection->watch_data);
        std::free(connection);
    }
    while (_XConnWatchInfo* const watcher = display->conn_watchers)
    {
        display->conn_watchers = watcher->next;
        std::free(watcher);
    }
    for (char** owned : {&display->display_name, &display->vendor, &display->buffer, &display->xdefaults,
                         &display->scratch_buffer})
    {
        std::free(*owned);
        *owned = nullptr;
    }
    display->bufptr = display->bufmax = nullptr;
    display->scratch_length = 0;
    std::free(display->keysyms);
    display->keysyms = nullptr;
    std::free(display->error_vec);
    display->error_vec = nullptr;
    frees.freeExtData(display->ext_data);
    display->ext_data = nullptr;
    std::free(display->free_funcs);
    display->free_funcs = nullptr;
    std::free(display->filedes);
    display->filedes = nullptr;
    if (frees.freeXcbPart != nullptr && display->xcb != nullptr)
        frees.freeXcbPart(display);
}
} // namespace

void forgetOwnConnections(bool closeSockets)
{
    const XlibFrees frees;
    for (int k = 0; k < mostOwnConnections; ++k)
    {
        // Claimed while its socket is read: the socket read is the one kept with this connection.
        uintptr_t entry = ownConnections[k].load(std::memory_order_acquire);
        while (connection_in(entry) != nullptr &&
               !ownConnections[k].compare_exchange_weak(entry, claimedEntry, std::memory_order_acq_rel))
        {
        }
        Display* const dropped = connection_in(entry);
        if (dropped == nullptr)
            continue;
        const int socket = ownSockets[k].load();
        const _XExtension* const atBreak = extensionsAtBreak[k].load();
        ownConnections[k].store(0, std::memory_order_release);
        if (!closeSockets)
            continue;
        // A live connection dropped (a connection not ours broke, and closing ours through Xlib would walk
        // what it left): its record stays whole for the process.
        if ((entry & brokenBit) == 0 || !frees.complete())
        {
            close_dropped(dropped, socket);
            kept_for_the_process(dropped);
            continue;
        }
        // A broken one goes as Xlib's close makes it go, without a word to its server: the extensions'
        // records of it by their own close hooks, then Xlib's whole record by Xlib's own free. Where those
        // hooks cannot run, everything but the bare record goes.
        if (extension_records_sound(dropped, atBreak))
        {
            close_on_our_side(dropped, frees);
            close_dropped(dropped, socket);
            if (dropped->xcb == nullptr)
            {
                // XCB's part went with XCB's connection before (a start that failed): Xlib's free would
                // read it. Only the rest goes.
                give_back_all_but_the_record(dropped, frees);
                kept_for_the_process(dropped);
                continue;
            }
            frees.freeDisplayStructure(dropped);
            continue;
        }
        close_dropped(dropped, socket);
        give_back_all_but_the_record(dropped, frees);
        kept_for_the_process(dropped);
    }
    broke.store(false);
}

void forgetOwnConnection(void* connection)
{
    auto* const display = static_cast<Display*>(connection);
    for (std::atomic<uintptr_t>& own : ownConnections)
    {
        uintptr_t entry = own.load(std::memory_order_acquire);
        if (display != nullptr && connection_in(entry) == display &&
            own.compare_exchange_strong(entry, 0, std::memory_order_acq_rel))
            return;
    }
}

bool juceHoldsAConnection()
{
    const juce::XWindowSystem* const windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr && windowSystem->getDisplay() != nullptr;
}
