// Thread start and sleep. A started thread runs at once and is detached from its handle's lifetime only
// when the owner says so: the owner joins it, or gives up on it and detaches it.
#pragma once

#include <functional>
#include <future>
#include <thread>

using thread_function = unsigned long (*)(void* argument);

// Starts `function(argument)` on a new thread with the default stack size. When the function returns, the
// thread gives back to the system what its own heap holds free, so that what it freed does not stay resident
// after it has gone.
std::thread thread_start(thread_function function, void* argument);

// Starts `work` on a helper thread under the calling thread's locale; where no thread can be had it runs
// when the answer is asked for. The answer's get() waits for the work and passes on what it threw; the
// answer's destructor waits too, so the work never outlives what it was given.
std::future<void> run_aside(std::function<void()> work);

void sleep_ms(unsigned milliseconds);
