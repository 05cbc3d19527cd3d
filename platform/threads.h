// Thread start and sleep. A started thread runs at once and is detached from its handle's lifetime only
// when the owner says so: the owner joins it, or gives up on it and detaches it.
#pragma once

#include <thread>

using thread_function = unsigned long (*)(void* argument);

// Starts `function(argument)` on a new thread with the default stack size.
std::thread thread_start(thread_function function, void* argument);

void sleep_ms(unsigned milliseconds);
