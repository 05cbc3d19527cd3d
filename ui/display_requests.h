// JUCE sends its requests to the display only when it next reads from it: a picture painted in one idle
// call would otherwise wait in the connection's buffer until the host's next.
#pragma once

// Sends what JUCE's connection to the display holds; nothing while JUCE has no display. With the
// framework's turn.
void sendHeldDisplayRequests();
