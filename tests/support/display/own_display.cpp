// Linked into the suites that read what their windows show. Tests read pixels from the display's root where
// their windows are, and ctest runs suites side by side: on one shared display another suite's window, made
// at the same place, would cover them. A process of these suites given a display shows its windows on an
// X server of its own instead, which every child it starts inherits; with no display named, the tests skip
// as before.
#include <cstdlib>

#include "own_display.h"

#include "platform/kept.h"

namespace
{
ui_child::BareXServer* start_own_display()
{
    const char* named = std::getenv("DISPLAY");
    if (named == nullptr || *named == '\0')
        return nullptr;
    auto& server = kept_for_the_process(new ui_child::BareXServer("1280x1024x24"));
    if (!server.display().empty())
        setenv("DISPLAY", server.display().c_str(), 1);
    return &server;
}

// Never destroyed: the server ends with the thread that started it, this process's main thread, whatever
// still draws while the process ends.
ui_child::BareXServer* const ownDisplay = start_own_display();
} // namespace

const ui_child::BareXServer* own_display()
{
    return ownDisplay != nullptr && !ownDisplay->display().empty() ? ownDisplay : nullptr;
}
