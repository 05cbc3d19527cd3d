// What a thread at work inside Xlib does to its process-wide locks, for tests of what comes after Xlib's own
// end.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xresource.h>

// Takes Xlib's global lock (its names' table, a name new each round of 26) and its locale support's lock.
inline void take_xlibs_locks(unsigned round)
{
    const char name[2] = {static_cast<char>('a' + round % 26), '\0'};
    XrmStringToQuark(name);
    XrmQuarkToString(1);
    XSupportsLocale();
}
