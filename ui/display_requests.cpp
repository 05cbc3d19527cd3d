#include "ui/display_requests.h"

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

void sendHeldDisplayRequests()
{
    juce::XWindowSystem* const system = juce::XWindowSystem::getInstanceWithoutCreating();
    Display* const display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    const juce::XWindowSystemUtilities::ScopedXLock hold;
    juce::X11Symbols::getInstance()->xFlush(display);
}
