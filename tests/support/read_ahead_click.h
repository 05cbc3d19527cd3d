// A click that Xlib has read ahead on JUCE's own connection, for tests of what the window system does with
// events that wait in Xlib's queue. Its X code is in display/read_ahead_click.cpp, which a suite adds to its
// sources: Xlib's macros stay out of the test files.
#pragma once

// Sends a press and a release of the first button at (x, y) in `window` (a JUCE peer's X window) through
// JUCE's connection, then makes a round trip on it, as JUCE's repaint timer does: Xlib reads both events
// into its queue while it waits for the reply, and the connection's socket is left with nothing to read.
// Answers how many events Xlib holds in its queue then. Called with the framework's turn.
int clickReadAheadOnJuceConnection(void* window, int x, int y);
