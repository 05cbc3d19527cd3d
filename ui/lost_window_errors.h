// The X errors an editor raises once its host's window is gone or hidden. A host's window may be destroyed
// under the open editor at any moment, by another client, by the host itself before it closes the editor, or
// by the server as the host's connection closes; the editor's window goes with it, and whatever JUCE still
// sends for that window (paints, its own destruction at the close) fails on the server with BadWindow and its
// kin. A host's window hidden or moved into another window while the editor handles a click fails the
// editor's request for the focus, which it made for a window it had just seen shown. Xlib hands such errors
// to the process's one error handler: the host's (GDK's ends the process on any error it did not expect) or
// Xlib's default, which ends it too. JUCE installs no handler inside a plug-in.
#pragma once

// Keeps those errors on the connection JUCE has open to the display: they go no further than it, while
// any other error still reaches the process's handler; a break of that connection is kept as below. Nothing
// while JUCE has no display.
void keepLostWindowErrorsFromHost();

// A display that goes away under an open connection (its server ended, a forwarding over ssh dropped) breaks
// the connection, and Xlib then calls the process's IO error handler, whose default, like a toolkit's, ends
// the process, and ends it itself after. For a connection of ours neither happens: the break is noted (the
// window system's owner then drops the connection, see gui_framework.h), Xlib fails every later request on it
// at once, and the host plays on. A break of any other connection reaches the handler the process had before
// our first connection, exactly as without us. Our handler goes in front once per process, as the window
// system first starts (each copy of this library in the process once, the later one passing on to the
// earlier one): a handler the host sets later stands in front of ours, and sees our connections'
// breaks first (one that chains passes them on to ours; Xlib's default, set again, ends the process on them,
// as on the host's own connection to the same server). However the host's handlers chain, ours runs at most
// once per break, and however the host's handler leaves (returns, exits or longjmps), the next break of a
// connection not ours reaches it again, also of one opened since at the address of one that broke, on any
// number of threads at once. Keeps `display` so (an Xlib Display*); nothing for a null one. What is kept is
// the connection open at that address now: a connection opened there later (ours was closed, and Xlib placed
// another in its record's place) is not ours.
void keepBrokenConnectionFromHost(void* display);
// For the scope of the window system's start on the calling thread, from before its first connection opens:
// our handler goes in front, and every connection opened on this thread is kept as above from inside Xlib's
// opening of it, before its first round trip (a break may come inside that opening, or in JUCE's first
// round trips, before the start could keep the connection it was given). A query of an extension that fails
// on a connection of ours that broke says nothing of libXext's, nor of Xlib's for the extension's events: the
// request is refused in our line alone.
class StartingConnectionsKept
{
public:
    StartingConnectionsKept();
    ~StartingConnectionsKept();
    StartingConnectionsKept(const StartingConnectionsKept&) = delete;
    StartingConnectionsKept& operator=(const StartingConnectionsKept&) = delete;
};
// Once a start has ended: forgets every connection kept so but those two, the start's own (an opening that
// failed after it was kept leaves a connection nobody holds), and a break noted on a forgotten one.
void forgetOwnConnectionsOtherThan(void* first, void* second);
// Whether a connection kept so has broken since the last `forgetOwnConnections`.
bool ownConnectionBroke();
// Whether a connection not ours has broken in this process, as far as ours was told (a handler the host set
// in front of ours that does not chain keeps it from us). A query of an extension on such a connection may
// leave libXext's records of the process's connections unsound: Xlib reads the reply that never came from
// whatever its stack held, which may read as the extension present, and libXext's set-up of the generic
// events extension, failing then, frees its record of the connection and leaves it in the list that every
// later close of any connection walks. Our connection is then dropped rather than closed through Xlib.
bool otherConnectionBroke();
// Forgets every connection kept so, once they are gone, and that one broke. With `closeSockets`, the
// connections were dropped rather than closed through Xlib: their sockets are closed here, and XCB's records
// of them freed; Xlib's records of them stay for the process, of one that broke only the bare record (what it
// held is freed without a call to its server).
void forgetOwnConnections(bool closeSockets);
// Forgets one connection kept so, once it was closed through Xlib: its socket is not ours any more.
void forgetOwnConnection(void* display);
// Whether JUCE's window system has a display connection open (it may have started without one).
bool juceHoldsAConnection();
