// Starting and stopping the GUI framework by reference count. Several independent users share JUCE inside
// one process (every editor of every plug-in instance of this library, the standalone program, `guiutil` in
// a plain Lua state), so each takes a reference and the framework runs while any is held. A plug-in on Linux
// runs JUCE where its host calls it: the first reference initialises JUCE on the calling thread (a host's GUI
// thread), and the framework's work runs on the thread that asks for it, one thread at a time: whichever
// thread holds the framework's turn is JUCE's message thread for that time. Messages, X events, repaints and
// timers wait until the host's idle call hands them out (`dispatchPendingGuiMessages`); no thread of our own
// runs a message loop. Threads that must never wait on the host's GUI thread (the worker, the audio thread)
// never take the turn. When the last reference goes the framework stops running work, but JUCE itself stays
// up, so that closing the last editor never waits for JUCE's shutdown (its timer thread, its display): it
// goes when `releaseParkedGuiFramework` is called with no reference held (the plug-in's editor helper does
// it once its last instance went) or at exit, and a start before then takes it up again as it is. A helper
// thread may likewise start JUCE ahead of the first editor and leave it up without a reference. Inside our
// standalone program (the process-wide standalone flag is set) the application runs JUCE's message loop on
// its main thread: references only count, and that thread is the GUI thread.
#pragma once

#include <functional>
#include <mutex>

// Takes one reference; the first initialises JUCE on the calling thread.
void initialiseGuiFramework();
// Once exit has begun the framework runs no work (`runOnGuiThread` answers false, an idle call hands out
// nothing, JUCE does not start again), and JUCE goes as soon as no other thread is inside the framework's
// work: at the very start of exit, before any exit handler runs or any object of static storage duration
// goes, when the main thread ends the process and has called this (or `initialiseGuiFramework`) before;
// otherwise with the exit handlers. A thread that keeps the framework's turn for seconds is not waited for,
// and an exit from inside the framework's work on the exiting thread itself leaves JUCE up.
void stopGuiFrameworkFirstAtExit();
// Gives one reference back; after the last the framework runs no work. Surplus calls do nothing.
void shutdownGuiFramework();
// Shuts JUCE down on the calling thread when no reference is held; nothing from inside one of JUCE's calls
// nor once exit has begun. JUCE still up at exit goes as `stopGuiFrameworkFirstAtExit` says.
void releaseParkedGuiFramework();
// How many references are held.
int guiFrameworkReferenceCount();
// Runs `work` on the calling thread with the framework's turn (waiting while another thread has it), or, in
// the standalone, on the application's message thread; false (and nothing run) while the framework is
// stopped.
bool runOnGuiThread(const std::function<void()>& work);
// Work done ahead of time that the framework's next user would otherwise do: runs `work` at once on the
// calling thread with the framework's turn, whether or not JUCE is up, when no other thread has the turn;
// false, and nothing run, when another has it, or inside the standalone.
bool runUnlessGuiFrameworkBusy(const std::function<void()>& work);
// Guards the making and the deleting of JUCE's list of installed fonts, which a helper may scan without the
// framework's turn while another thread starts JUCE. A thread that holds it never waits for the turn.
std::mutex& juceFontListLock();
// Whether another thread holds that lock now (scanning the fonts): the GUI thread then paints without text
// rather than wait.
bool juceFontListBusy();
// Makes on the calling thread the objects of static storage duration that starting JUCE, scanning its fonts
// and painting use, which would otherwise be made, and destroyed at exit, after whatever the caller registers
// next; then registers the framework's stop at exit, which thus runs before they go whichever thread ends
// the process. Called as the library loads.
void makeGuiFrameworkStatics();
// Whether the calling thread holds the framework's turn (the standalone: is its message thread).
bool isGuiThread();
// A host's idle call: hands out what is pending for the framework (X events, repaints, timers, posted calls)
// on the calling thread and returns as soon as nothing more is, without waiting for more. Nothing while the
// framework is stopped or inside the standalone, whose loop does this itself.
void dispatchPendingGuiMessages();
// Whether this process is a child forked without exec from one whose window system had begun: JUCE is then
// the parent's, and no editor opens here.
bool guiFrameworkLeftInParent();
// Whether JUCE is up with a display connection that has not broken.
bool guiDisplayConnected();
// Whether exit has begun: the framework no longer starts nor runs work.
bool guiFrameworkStoppedForExit();
