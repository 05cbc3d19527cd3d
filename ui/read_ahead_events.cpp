#include "ui/read_ahead_events.h"

#include <dlfcn.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
// JUCE's own call of the handler it registered for a descriptor.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <X11/Xproto.h>

#include "platform/kept.h"

namespace
{
using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);
using SetWireToEvent = WireToEvent (*)(Display*, int, WireToEvent);

// The core events, the ones a hand at the keyboard or the mouse makes and the window's own (exposure,
// configuration, the window manager's messages); an extension's events keep their own conversion.
constexpr int firstEvent = 2; // KeyPress, whose name JUCE takes for its own
constexpr int lastEvent = MappingNotify;

// What Xlib converted each type with before us, and its own conversion, for a type read while ours goes in.
// Made before the hook goes in: Xlib calls it with the connection locked, from whatever it was doing.
MADE_BEFORE_LOAD std::atomic<WireToEvent> xlibsConversion[lastEvent + 1] = {};
MADE_BEFORE_LOAD std::atomic<WireToEvent> xlibsCoreConversion{nullptr};
// The descriptor JUCE's loop waits on, for the process, and the connection's socket whose handler it runs.
MADE_BEFORE_LOAD std::atomic<int> wake{-1};
MADE_BEFORE_LOAD std::atomic<int> juceSocket{-1};
// Set by the first event queued since the loop last woke: one write for a burst of them.
MADE_BEFORE_LOAD std::atomic<bool> wakePending{false};

Bool queue_and_wake(Display* display, XEvent* event, xEvent* wire)
{
    const int type = wire->u.u.type & 0x7f;
    WireToEvent convert = type <= lastEvent ? xlibsConversion[type].load(std::memory_order_acquire) : nullptr;
    if (convert == nullptr)
        convert = xlibsCoreConversion.load(std::memory_order_acquire);
    const Bool queued = convert != nullptr ? convert(display, event, wire) : False;
    if (queued && !wakePending.exchange(true))
    {
        const int saved = errno;
        const uint64_t one = 1;
        if (write(wake.load(std::memory_order_relaxed), &one, sizeof one) < 0)
            wakePending.store(false);
        errno = saved;
    }
    return queued;
}

void take_wakes(int descriptor)
{
    uint64_t count = 0;
    while (read(descriptor, &count, sizeof count) > 0)
    {
    }
    wakePending.store(false);
}

// On JUCE's loop: what Xlib queued goes to JUCE's handler of the connection, which hands out everything
// queued before it looks at the socket again.
void on_wake(int descriptor)
{
    take_wakes(descriptor);
    const int socket = juceSocket.load(std::memory_order_relaxed);
    if (socket >= 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(socket);
}

const char* set_up_wake()
{
    if (wake.load() >= 0)
        return nullptr;
    const int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (made < 0)
        return std::strerror(errno);
    wake.store(made);
    return nullptr;
}

const char* hook_conversions(Display* display)
{
    void* const library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr)
        return "Xlib is not loaded";
    const auto set = reinterpret_cast<SetWireToEvent>(dlsym(library, "XESetWireToEvent"));
    const auto core = reinterpret_cast<WireToEvent>(dlsym(library, "_XWireToEvent"));
    dlclose(library);
    if (set == nullptr || core == nullptr)
        return "this Xlib lets no conversion of events be hooked";
    xlibsCoreConversion.store(core);
    for (int type = firstEvent; type <= lastEvent; ++type)
    {
        const WireToEvent before = set(display, type, queue_and_wake);
        // Ours already, on a connection that kept it: what it chains to stays.
        if (before != queue_and_wake)
            xlibsConversion[type].store(before, std::memory_order_release);
    }
    return nullptr;
}
} // namespace

void wakeForEventsReadAhead()
{
    const juce::XWindowSystem* const system = juce::XWindowSystem::getInstanceWithoutCreating();
    Display* const display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    const char* failure = set_up_wake();
    if (failure == nullptr)
    {
        // A wake left from JUCE's last start, never taken: the next event must write again.
        take_wakes(wake.load());
        juceSocket.store(ConnectionNumber(display));
        // JUCE's loop is made afresh with each start, without what was registered on the last.
        juce::LinuxEventLoop::registerFdCallback(wake.load(), on_wake);
        failure = hook_conversions(display);
    }
    if (failure != nullptr)
        std::fprintf(stderr,
                     "The editor's display: a click or a key may wait until the next event comes (%s).\n",
                     failure);
}
