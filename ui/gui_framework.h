// The window system's life in this process: one owner, `WindowSystem` in gui_framework.cpp, holds it, and
// every user goes through the calls below: every editor of every plug-in instance of this library, the
// standalone program, `guiutil` in a plain Lua state, and the helpers. The window system is JUCE with its
// display connection (and, while JUCE connects, a second connection that keeps the window manager's atoms
// for it).
//
// A plug-in on Linux runs JUCE where its host calls it: the thread holding the framework's turn is JUCE's
// message thread for that time. Messages, X events (those Xlib read ahead too, read_ahead_events.h), repaints
// and timers wait until the host's idle call hands them out (`dispatchPendingGuiMessages`); no thread of our
// own runs a message loop. Threads that must never wait on the host's GUI thread (the worker, the audio
// thread) never take the turn. Users take references while they need JUCE; with none left JUCE stays up,
// parked, until the editor helper releases it once the last instance went (its shutdown waits for its timer
// thread), so that closing the last editor never waits.
//
// States (written only by the owner, under the turn; every transition is one of its functions):
// - notStarted: no JUCE (never started, or released). A reference or an editor request starts JUCE on the
//   asking thread -> up; an editor request whose one connection attempt finds no server listening does not.
// - up: JUCE up, its connection (if any) unbroken. A break noted -> broken; a release with no reference ->
//   notStarted, except once a connection not ours broke while JUCE's own is live: JUCE then stays up, parked
//   on it for the next editor (a release would drop it, and Xlib keep its record for the process); an editor
//   request that finds no connection, with no reference held, stops and starts it again (-> up) once a
//   server listens.
// - broken: JUCE up, its connection broke and was dropped: every X call of JUCE's returns at once with
//   nothing, none reaches the server. The last reference given back hands JUCE's taking down to the editor
//   helper (`setGuiFrameworkHelper`), whose stop waits for JUCE's threads off the host's thread; a release, an
//   editor request or a reference taken, with no reference held and outside JUCE's calls, takes JUCE down ->
//   notStarted, and a request then starts it afresh -> up. A request that finds the turn taken (the helper at
//   that stop) and the display's server away is refused at once, without waiting for the turn.
//   The editors give back first the references of GUIs only made ready for a window (never opened), which
//   they make again at their opening: only an editor still open keeps JUCE broken.
// - applicationOwned: the standalone's application runs JUCE and its loop on the main thread, which is the
//   GUI thread; references only count. Never left.
// - leftInParent: a child forked once the window system began, its start under way included: JUCE and its
//   connection are the parent's, no editor opens and nothing of JUCE is touched. Never left.
// - threadLeft: a thread of JUCE's (its timers') did not stop within JUCE's own time for it as JUCE was being
//   stopped, or JUCE gave up on one: it is never cancelled, but left running to the process's end, with JUCE,
//   its connection and every object of static storage duration it may reach. No editor opens, nothing of JUCE
//   is touched or started again, and exit destroys none of those objects (platform/foreign_threads.h).
//   Never left.
// - stoppedForExit: exit has begun: no start, no work; JUCE goes as `stopGuiFrameworkFirstAtExit` says.
//   Never left.
//
// A break found by a connection the start is opening, before the start knows it, is the start's own: from the
// moment the start begins until it ends, whatever breaks on the starting thread is ours
// (lost_window_errors.h).
//
// Who makes each transition: start, release and the dropping of a broken connection happen on the thread
// holding the turn (a host's GUI thread, or the editor helper for a release); a break is noted by Xlib's
// handler on the thread whose call found it, and applied (-> broken) before that thread gives the turn back,
// so no other thread ever calls a broken connection; threadLeft by the thread stopping JUCE, leftInParent by
// the fork's child hook, and stoppedForExit by whichever thread begins the exit.
#pragma once

#include <functional>
#include <mutex>

// Takes one reference; the first starts JUCE on the calling thread (JUCE may then have no display).
void initialiseGuiFramework();
// Once exit has begun the framework runs no work (`runOnGuiThread` answers false, an idle call hands out
// nothing, JUCE does not start again), and JUCE goes as soon as no other thread is inside the framework's
// work: at the very start of exit, before any exit handler runs or any object of static storage duration
// goes, when the main thread ends the process and has called this (or `initialiseGuiFramework`) before;
// otherwise with the exit handlers. A thread that keeps the framework's turn past the exit's patience
// (`exitPatienceEnds`) is not waited for, and an exit from inside the framework's work on the exiting thread
// itself leaves JUCE up. JUCE's end on the exiting thread first checks, within a quarter of a second, that its
// server answers a connection of the check's own: a server that does not is never asked, JUCE's end running cut
// off from it. One that answers is waited for within the same patience: past it, JUCE's own connection is shut
// down under the round trip, and the end goes on against a broken connection.
void stopGuiFrameworkFirstAtExit();
// The standalone's application, once its JUCE has opened the display: the owner sets up what it keeps on
// that connection, as a start of its own does (events Xlib read ahead wake the loop, read_ahead_events.h).
// Once; nothing elsewhere or while JUCE has no display.
void applicationDisplayOpened();
// Gives one reference back. Surplus calls do nothing.
void shutdownGuiFramework();
// Shuts JUCE down on the calling thread when no reference is held; nothing from inside one of JUCE's calls,
// once exit has begun, nor while JUCE's connection is live after a connection not ours broke.
void releaseParkedGuiFramework();
// What an editor request asks first, on the host's thread: makes the window system ready for an editor,
// starting it (or, with no reference held, starting it afresh after its connection broke or found no
// server), and answers whether it has a live display connection. It waits for a broken JUCE's end (the editor
// helper's, or a scan of the fonts) at most 0.4 s, and is refused past that (`guiFrameworkGoingDown`). In the standalone: whether the
// application's JUCE has its display.
bool readyGuiFrameworkForEditor();
// Whether a JUCE whose connection broke is still going down, no editor of it left, while its display's server
// is there: an editor request is then refused once it waited 0.4 s for that, and the next one after it has
// gone draws its editor. Never waits for the turn.
bool guiFrameworkGoingDown();
// How many references are held.
int guiFrameworkReferenceCount();
// Runs `work` on the calling thread with the framework's turn (waiting while another thread has it), or, in
// the standalone, on the application's message thread; false (and nothing run) while JUCE is not up, or its
// connection broke: nothing is made or painted then.
bool runOnGuiThread(const std::function<void()>& work);
// The same for work that takes down what was made (a GUI, what its script reaches), which runs with a broken
// connection too, every X call in it returning at once.
bool runTeardownOnGuiThread(const std::function<void()>& work);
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
// on the calling thread and returns as soon as nothing more is, without waiting for more. Nothing unless JUCE
// is up with a reference held, or inside the standalone, whose loop does this itself, or while another thread
// holds the framework's turn (the call never waits for it).
void dispatchPendingGuiMessages();
// Whether this process is a child forked without exec from one whose window system had begun (its start
// under way included): JUCE is then the parent's, and no editor opens here.
bool guiFrameworkLeftInParent();
// Whether a thread of JUCE's did not stop in time and was left running: no editor opens again in this process.
bool guiFrameworkThreadLeft();
// Whether JUCE is up with a display connection that has not broken.
bool guiDisplayConnected();
// Whether a connection of the window system's broke since it last started while an editor made on it (a
// reference) is still held. Never waits for the turn.
bool guiConnectionBroke();
// The plug-in's editor helper: `run` hands work to it, to be run in turn off the host's threads. Set once, as
// the plug-in's library loads.
void setGuiFrameworkHelper(void (*run)(void (*work)()));
// Whether exit has begun: the framework no longer starts nor runs work.
bool guiFrameworkStoppedForExit();
// Loads the X libraries JUCE loads as it starts, and Xlib's bridge to XCB through which a broken connection
// is dropped, for the life of the process (once): JUCE's later starts and ends then only count their loads,
// and change nothing of the process's list of libraries.
void keepGuiLibrariesLoaded();
