// JUCE sends its requests to the display only when it next reads from it: a picture painted in one idle
// call would otherwise wait in the connection's buffer until the host's next.
//
// An editor request while the display's server is away would start JUCE only to learn that it is gone, which
// takes seconds on a busy machine: one plain connection attempt to where the server listens learns it first.
// An exit learns in the same way, within a short bound, whether the server of a connection still answers.
#pragma once

#include <chrono>

// Sends what JUCE's connection to the display holds; nothing while JUCE has no display. With the
// framework's turn.
void sendHeldDisplayRequests();

// Whether nothing listens where a connection to the display `name` (as DISPLAY names it) would go: the
// server's local socket (abstract or in /tmp/.X11-unix, and for ":N" the TCP port on this machine as well),
// or the TCP port of a numeric address or localhost. One attempt per place, each closed at once before a byte
// is sent; a TCP attempt that has no answer within a short bound counts as an answer. False as well for a
// name of any other form (a host name, a socket path, DECnet): JUCE then finds out as it starts. A server that
// is there but stopped accepts the attempt (the system queues it), and is not absent.
bool displayServerAbsent(const char* name);

// Where a connection to the display `name` would go, found as `displayServerAbsent` finds it: the address of
// the first place that took the attempt, written to `address` (`size` bytes at most), and its length. 0 for a
// server that is not there or cannot be told so, and for a name of any other form.
unsigned displayServerAddress(const char* name, void* address, unsigned size);

// Whether the X server at the other end of `connection` (a connected socket, read and never written) answers
// a fresh connection's opening within `bound`: a connection of our own to the same address, whose first
// bytes the server sends back whatever its answer (accepted, refused, asking for authentication), closed at
// once. Nothing is sent on `connection`, whose requests and replies are counted by the library that owns it.
// False for a server that is stopped, starved past the bound, gone, or cannot be reached again so.
bool displayServerAnswers(int connection, std::chrono::milliseconds bound);
// The same for the server at `address` (`length` bytes, as getpeername gave it for such a connection).
bool displayServerAnswersAt(const void* address, unsigned length, std::chrono::milliseconds bound);
// Waits with no bound until the server at `address` answers a fresh connection's opening as above, or until
// that connection fails (the server gone, refusing).
void waitForDisplayServerAt(const void* address, unsigned length);
