#include "ui/window_manager_atoms.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{
// Xlib is loaded at run time, as JUCE loads it, so that the library needs no X at load time.
using OpenDisplay = void* (*)(const char*);
using InternAtoms = int (*)(void*, char**, int, int, unsigned long*);
using CloseDisplay = int (*)(void*);

template <typename Function> Function symbol(void* library, const char* name)
{
    return reinterpret_cast<Function>(dlsym(library, name));
}

// Those JUCE's X11 layer looks up only if they exist and then names as a property or its type.
const char* const names[] = {
    "WM_PROTOCOLS",
    "WM_TAKE_FOCUS",
    "WM_DELETE_WINDOW",
    "_NET_WM_PING",
    "WM_CHANGE_STATE",
    "WM_STATE",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    // Looked up at every property change of JUCE's window: Xlib keeps only atoms that exist, so each lookup
    // of a missing one is a round trip to the server inside the host's idle call.
    "_NET_FRAME_EXTENTS",
};
constexpr int nameCount = static_cast<int>(sizeof(names) / sizeof(names[0]));
} // namespace

WindowManagerAtoms::WindowManagerAtoms()
{
    library_ = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (library_ == nullptr)
        return;
    const auto open = symbol<OpenDisplay>(library_, "XOpenDisplay");
    const auto intern = symbol<InternAtoms>(library_, "XInternAtoms");
    if (open == nullptr || intern == nullptr || symbol<CloseDisplay>(library_, "XCloseDisplay") == nullptr)
        return;
    // A server whose last client has just left resets, and refuses connections for those moments; JUCE,
    // connecting a moment later, would then find no atoms. A few short tries outlast a reset.
    const char* const name = std::getenv("DISPLAY");
    const int attempts = name != nullptr && name[0] != '\0' ? 10 : 1;
    for (int attempt = 0; display_ == nullptr && attempt < attempts; ++attempt)
    {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        display_ = open(nullptr);
    }
    if (display_ == nullptr)
        return;
    unsigned long atoms[nameCount] = {};
    intern(display_, const_cast<char**>(names), nameCount, 0, atoms);
}

WindowManagerAtoms::~WindowManagerAtoms()
{
    if (display_ != nullptr)
        symbol<CloseDisplay>(library_, "XCloseDisplay")(display_);
    if (library_ != nullptr)
        dlclose(library_);
}
