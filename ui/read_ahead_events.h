// Events Xlib read ahead. While Xlib waits for a reply it reads every event that came before it into its
// queue, and the connection's socket then has nothing left to wake JUCE's loop, which looks at the queue only
// when the socket is readable. A round trip made outside JUCE's handler of the connection (its repaint
// timer's check for finished paints, a look at the pointer) thus leaves a click or a drag in the queue until
// the next event arrives: for a pointer pressed and held still, only at its release. Here each event Xlib
// queues on JUCE's connection wakes the loop through a descriptor of our own, whose handler hands the queue
// to JUCE's; the standalone's loop and a host's idle call both wait on it.
#pragma once

// Wakes the loop for events read ahead on JUCE's connection, once JUCE has opened it: called on the thread
// that uses it, after each start of JUCE with a display. Nothing while JUCE has none. A wake that cannot be
// set up is reported on stderr, in one line.
void wakeForEventsReadAhead();
