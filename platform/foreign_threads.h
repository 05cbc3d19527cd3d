// The threads that JUCE, which we compile but do not write, starts in this library. JUCE is compiled with its
// calls of pthread_create and pthread_cancel renamed to ours (cmake/juce.cmake): each thread it starts is
// counted here while it runs, and none is ever cancelled. JUCE cancels a thread that has not stopped within
// the time its owner gave it, and its threads' catch-all then takes the cancel's unwind without passing it
// on, which ends the process; or the owner frees the thread's object under it. Here a thread that does not
// stop in time is left running, with what it uses, to the process's end.
#pragma once

#include <chrono>
#include <cstddef>

// How a thread's name is read from its own argument (JUCE's `Thread`, which names it): written into `text`,
// `size` bytes at most with its end. Set once, by the one user of JUCE's threads, before JUCE starts one.
void foreign_threads_named_by(void (*name)(void* argument, char* text, std::size_t size));

// Asks every thread JUCE runs now to stop (`ask` is given each one's own argument, JUCE's `Thread`), and
// waits until all have ended or `deadline` has passed: false when one still runs then. Its caller then
// frees nothing that thread may reach, ever; the first such thread is named in one line on standard error,
// which says, `forExit`, that the exit waited for it and how long. Made with JUCE's turn held, so that no
// thread of JUCE's starts or goes meanwhile.
bool foreign_threads_stop_by(void (*ask)(void* argument), std::chrono::steady_clock::time_point deadline,
                             bool forExit = false);

// Whether a thread of JUCE's was left running: JUCE itself gave up on one, or a stop above did.
bool foreign_thread_left();
