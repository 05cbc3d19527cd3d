// Starting and stopping the GUI framework by reference count. Several independent users share JUCE inside
// one process (every editor of every plug-in instance of this library, the standalone program), so each takes
// a reference and the framework runs while any is held. A plug-in on Linux shares no message loop with its
// host: the first reference starts one message thread for the whole library, on which JUCE is initialised
// and every window, timer and paint runs; the last reference stops it and shuts JUCE down again, so the
// framework can start and stop many times in one process. Everything that touches a component goes through
// `runOnGuiThread`, which calls at once when already on that thread. Inside our standalone program (the
// process-wide standalone flag is set) the application runs JUCE on its main thread: references only count,
// and that thread is the GUI thread.
#pragma once

#include <functional>

// The name the library's own message thread carries in the process's thread list (at most 15 bytes), so
// that whoever counts a host's threads tells the editor's apart from the host's and from JUCE's
// "JUCE Timer".
inline constexpr char guiFrameworkThreadName[] = "tw3 GUI";

// Takes one reference; the first starts the message thread and JUCE on it.
void initialiseGuiFramework();
// Gives one reference back; the last stops the framework and waits until JUCE is shut down. Surplus calls do
// nothing. Called on the message thread itself (a deferred destruction), the thread is told to stop and is
// joined by the next start or at exit. References still held at exit are let go of before the process's
// static objects are destroyed.
void shutdownGuiFramework();
// How many references are held.
int guiFrameworkReferenceCount();
// Runs `work` on the message thread and waits for it; false (and nothing run) while the framework is
// stopped.
bool runOnGuiThread(const std::function<void()>& work);
bool isGuiThread();
