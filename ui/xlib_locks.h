// Xlib's own locks of the whole process, across a fork and past its own end. Xlib (1.8 makes them as it
// loads) keeps a global lock, which every opening of a display holds for its whole connection to the server,
// and which setting an error handler, an extension's look-up of its record of a connection, closing a
// connection and its names' table (quarks) take besides, a lock of its locale support and one of its text
// conversions.
// - A fork. A host that forks while our window system's calls hold one leaves it held for ever in the child,
//   whose own next opening of a display (the host's, no code of ours on its stack) then waits on it. The
//   thread doing the window system's work marks itself as making our calls, and the child's hook frees such a
//   lock when that thread held it at the fork; a lock a host's thread held is left as it was.
// - An exit. libX11's finaliser, run as the process ends after every exit handler, frees the three locks and
//   leaves its lock calls in place: a thread still at work (one of ours making an instance or an editor, or
//   the host's) that takes one afterwards reads freed or null memory and the process dies in its end. Once
//   our window system loaded Xlib, Xlib's lock calls pass through ours, which at exit keep the locks
//   themselves for the process's end: the finaliser finds nothing to free.
#pragma once

// Notes where Xlib keeps its locks, once the window system's libraries are loaded: from then on a fork finds
// them. Xlib's lock calls pass through ours from then on, unless they are another copy's of this library or
// not Xlib's own; the library holding ours is then kept loaded for the process. Allocates and takes the
// loader's lock; never in a child before it may have exec'd.
void findXlibLocks();

// At exit, before libX11's finaliser: Xlib's locks, where its lock calls pass through ours, are kept for the
// process's end. Plain atomic reads and writes; any number of times, from any thread.
void keepXlibLocksPastItsEnd();

// The calling thread makes our window system's calls into Xlib from now on (it took the framework's turn),
// until `unmarkXlibCallsOurs`; one thread at a time.
void markXlibCallsOurs();
void unmarkXlibCallsOurs();

// For the scope, a call of ours out to the host on the marked thread runs the host's code, whose holds of
// Xlib's locks are the host's: the mark is lifted, and set again after. A plain read on any other thread (the
// audio thread's calls to the host included).
class XlibCallsHosts
{
public:
    XlibCallsHosts();
    ~XlibCallsHosts();
    XlibCallsHosts(const XlibCallsHosts&) = delete;
    XlibCallsHosts& operator=(const XlibCallsHosts&) = delete;

private:
    bool lifted_;
};

// In the child of a fork: frees each of Xlib's locks that the marked thread held in the parent, and forgets
// the mark (that thread is not in the child). Plain reads and writes alone.
void freeXlibLocksOursHeldInChild();
