// The engine's message buffer: container creation and the connection operations format their failure (and
// container connections their success) texts here. Nothing shows it to a user; it is kept so that a test or
// a debugger can see why a graph came out as it did. Each thread has its own buffer, so synths built on
// different threads never write over each other.
#pragma once

// The text most recently formatted on this thread ("" before the first).
const char* engine_message();

// Formats into the buffer, truncating what does not fit.
void engine_message_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
