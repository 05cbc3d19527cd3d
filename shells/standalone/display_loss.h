// The standalone program lives in its window: once the connection to its display breaks (the X server ended,
// a forwarding over ssh dropped, the program's client was killed on the server), it ends with status 1 and
// one line on standard error naming the display, whatever it is doing at that moment (starting, showing its
// window, running the audio setup dialog, playing). Nothing of its own ending runs then: that ending would
// make calls on the dead connection, and waits for the audio device's threads. The break is found by
// Xlib on whichever thread calls the connection, or by a thread of its own that watches the connection's
// socket while the program is busy elsewhere (loading its scripts, opening the audio device) and calls
// nothing of it.
#pragma once

// Called before the framework first reaches the display (its desktop's first use opens it). A break found
// while the framework opens the display, whose own handler of it would end the program without a word, ends
// it so too.
void beginWatchingForDisplayLoss();

// Once the framework has opened its display (or found none): takes over the breaks of its connection and
// starts the thread that watches its socket. Nothing more without a display.
void watchDisplayConnection();

// At the program's own end: the watching thread stops. A break that one of the framework's last calls finds
// still ends the program in its line.
void stopWatchingForDisplayLoss();
