#include "ui/gui_framework.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
// A graphics context's record, freed without its request once the connection was cut off.
#include <X11/Xlibint.h>
#undef min
#undef max

#include "platform/foreign_threads.h"
#include "platform/fork_hold.h"
#include "platform/kept.h"
#include "platform/threads.h"
#include "scripting/lua_host/host_info.h"
#include "ui/display_requests.h"
#include "ui/lost_window_errors.h"
#include "ui/read_ahead_events.h"
#include "ui/window_manager_atoms.h"
#include "ui/xlib_locks.h"

namespace juce
{
// JUCE's own one round of its Linux event loop: handles what is ready and, when asked, returns false at once
// when nothing is. JUCE's plug-in wrappers drive their hosts' idle calls with it.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
enum class State
{
    notStarted,
    up,
    broken,
    applicationOwned,
    leftInParent,
    threadLeft,
    stoppedForExit,
};

// The transitions the header's table allows: every change of state goes through `WindowSystem::become`,
// which keeps to them.
bool allowed(State from, State to)
{
    switch (to)
    {
    case State::notStarted:
        return from == State::up || from == State::broken;
    case State::up:
        return from == State::notStarted;
    case State::broken:
        return from == State::up;
    case State::applicationOwned:
        return from == State::notStarted;
    case State::leftInParent:
        return from != State::stoppedForExit;
    case State::threadLeft:
        return from == State::up || from == State::broken;
    case State::stoppedForExit:
        return true;
    }
    return false;
}

// JUCE's own time for its timer thread to stop as JUCE goes, which our stop gives all of JUCE's threads.
constexpr std::chrono::seconds juceThreadsPatience{4};

// More rounds than this in one idle call means something posts as fast as it is handled: the rest waits for
// the next call, so that the host's thread always comes back.
constexpr int mostRoundsPerIdle = 64;

// How long an exit waits for its server to answer a check of its own before it takes the server for one that
// does not answer: a server at work answers within milliseconds.
constexpr std::chrono::milliseconds serverCheckAtExit{250};

// Takes `lock` unless another thread keeps it past `deadline`. Tried every millisecond rather than waited for
// with a timed lock, whose clock-based wait ThreadSanitizer does not see taken.
template <typename Lock> bool take_by(Lock& lock, std::chrono::steady_clock::time_point deadline)
{
    while (!lock.try_lock())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

thread_local int turnsHeld = 0;
// The system's id of the thread holding the turn, 0 while none does: an exit that waits for the turn names
// the thread it waits for. Read without the turn, by an exit that may begin before any initialiser runs.
MADE_BEFORE_LOAD std::atomic<pid_t> turnHolder{0};

// The calling thread takes the turn once more, or gives it back once: the outermost holder makes our calls
// into Xlib, and marks itself so for a fork (see xlib_locks.h).
void turn_taken()
{
    if (++turnsHeld == 1)
    {
        turnHolder.store(static_cast<pid_t>(gettid()));
        markXlibCallsOurs();
    }
}

void turn_given_back()
{
    if (--turnsHeld == 0)
    {
        turnHolder.store(0);
        unmarkXlibCallsOurs();
    }
}

// The name the system shows for thread `id` of this process (at most 15 characters), "unnamed" where it has
// none or is gone. Nothing here allocates.
void thread_name(pid_t id, char (&name)[32])
{
    std::snprintf(name, sizeof name, "unnamed");
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", static_cast<int>(id));
    if (const int file = id > 0 ? open(path, O_RDONLY | O_CLOEXEC) : -1; file >= 0)
    {
        char read[sizeof name] = {};
        const ssize_t got = ::read(file, read, sizeof read - 1);
        close(file);
        read[got > 0 ? got : 0] = '\0';
        read[std::strcspn(read, "\n")] = '\0';
        if (read[0] != '\0')
            std::memcpy(name, read, sizeof read);
    }
}

// One line on standard error, written at once (no buffer of the C library's, which exit may be flushing).
void say(const char* line, int length)
{
    if (length > 0)
        (void)!write(STDERR_FILENO, line, std::min(static_cast<size_t>(length), std::strlen(line)));
}

// A time in tenths of a second as whole numbers, so that a line reads the same in every locale.
struct Tenths
{
    explicit Tenths(std::chrono::steady_clock::duration taken)
        : ms(std::chrono::duration_cast<std::chrono::milliseconds>(taken).count())
    {
    }
    long long seconds() const { return ms / 1000; }
    long long tenths() const { return ms % 1000 / 100; }
    long long ms;
};

// An exit's wait that may take long says so, once, when it has taken this long: what it waits for is named.
constexpr std::chrono::seconds exitWaitSaid{1};

// Takes `lock` at exit unless another thread keeps it past `deadline`; a wait past `exitWaitSaid` writes
// the line `whatWaits` makes, once, with the time waited so far.
template <typename Lock, typename Say>
bool take_at_exit_by(Lock& lock, std::chrono::steady_clock::time_point deadline, Say whatWaits)
{
    const auto began = std::chrono::steady_clock::now();
    bool said = false;
    while (!lock.try_lock())
    {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        if (!said && now - began >= exitWaitSaid)
        {
            said = true;
            whatWaits(Tenths(now - began));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

::Display* juceDisplay();

// Asks one of JUCE's threads to stop, as its owner would at JUCE's end (platform/foreign_threads.h).
void ask_to_stop(void* thread)
{
    static_cast<juce::Thread*>(thread)->signalThreadShouldExit();
    static_cast<juce::Thread*>(thread)->notify();
}

// The name JUCE gave one of its threads, for the line that says it was left (platform/foreign_threads.h).
// Its name is a shared text: the copy only counts one more user of it.
void name_juce_thread(void* thread, char* text, size_t size)
{
    static_cast<juce::Thread*>(thread)->getThreadName().copyToUTF8(text, size);
}

// JUCE's end asks its server as it goes (a window's hints as the window goes, the sync before the close),
// and Xlib waits for an answer for ever: at exit a server that is stopped, starved or gone quiet would keep
// the process from ending. While JUCE's end runs at exit, this watch gives those round trips the exit's
// patience: once it has run out, it shuts our connections' sockets down under Xlib, whose wait then returns
// into the break of a connection of ours (lost_window_errors.h), and the rest of the end meets a broken
// connection, every call returning at once. It shuts down duplicates of its own, which keep each socket ours
// whatever JUCE closes meanwhile: a number JUCE gave back may be the host's next connection, never touched.
class EndAtExitWatch
{
public:
    EndAtExitWatch(std::initializer_list<::Display*> displays, std::chrono::steady_clock::time_point deadline)
    {
        for (::Display* display : displays)
        {
            if (display == nullptr)
                continue;
            ++connections_;
            if (watched_ < std::size(sockets_))
                if (const int socket = fcntl(ConnectionNumber(display), F_DUPFD_CLOEXEC, 0); socket >= 0)
                    sockets_[watched_++] = socket;
        }
        if (watched_ == 0)
            return;
        try
        {
            thread_ = std::thread([this, deadline] { watch(deadline); });
        }
        catch (const std::system_error&)
        {
        }
    }
    ~EndAtExitWatch()
    {
        ended_.store(true);
        if (thread_.joinable())
            thread_.join();
        for (size_t k = 0; k < watched_; ++k)
            close(sockets_[k]);
    }
    EndAtExitWatch(const EndAtExitWatch&) = delete;
    EndAtExitWatch& operator=(const EndAtExitWatch&) = delete;

    // Whether every connection JUCE's end may wait on is watched (none at all: nothing to wait on).
    bool watching() const { return connections_ == 0 || (watched_ == connections_ && thread_.joinable()); }

private:
    // Polled rather than waited for with a timed wake, whose clock ThreadSanitizer does not follow.
    void watch(std::chrono::steady_clock::time_point deadline)
    {
        name_this_thread("tw3 exit watch");
        while (!ended_.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (ended_.load())
            return;
        for (size_t k = 0; k < watched_; ++k)
            shutdown(sockets_[k], SHUT_RDWR);
        constexpr char line[] = "Tarnwell TW-3: the editor's window system had not ended within the exit's "
                                "patience (its X server did not answer); its X connection was shut down so "
                                "that the exit ends\n";
        (void)!write(STDERR_FILENO, line, sizeof line - 1);
    }

    int sockets_[2] = {-1, -1};
    size_t connections_ = 0;
    size_t watched_ = 0;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// XShmAttach as JUCE's table had it.
juce::X11Symbols::XShmAttach realShmAttach = nullptr;

Bool attach_and_mark_for_removal(::Display* display, XShmSegmentInfo* segment)
{
    // Marked before the server is asked to attach it (which Linux allows, by its id, for as long as a process
    // still holds it: JUCE attached it first): with no call to the server between the segment's making and
    // its mark, a connection found broken in that call, which ends the standalone program from Xlib's
    // handler, can no longer leave it behind.
    shmctl(segment->shmid, IPC_RMID, nullptr);
    return realShmAttach(display, segment);
}

// A shared-memory segment JUCE makes for an image is removed by JUCE only as the image goes, which a process
// ending without JUCE's end (killed, ended on a lost display, or its exit leaving JUCE to the process's end)
// never does: the segment would outlive it for as long as the machine runs, and once the machine's segments
// are used up, no program's shared images can be made. Marked for removal as it is handed to the server, it
// goes with the last process attached to it; JUCE's own removal later finds it marked or gone. Called once
// JUCE's window system has loaded its table of X functions (with the desktop).
void shared_images_go_with_the_process()
{
    juce::X11Symbols* const loaded = juce::X11Symbols::getInstance();
    if (loaded->xShmAttach == &attach_and_mark_for_removal)
        return;
    realShmAttach = loaded->xShmAttach;
    loaded->xShmAttach = &attach_and_mark_for_removal;
}

// The one owner of the window system's life. Its state and JUCE's objects are read and written under the
// turn, held by the thread doing the framework's work, recursively; the state is atomic besides so that exit
// may be seen begun without the turn.
class WindowSystem
{
public:
    std::recursive_mutex turn;
    std::atomic<State> state{State::notStarted};
    // Written under the turn; read without it by a refusal that must not wait for the turn.
    std::atomic<int> references{0};
    // Set as the first start begins (before the X libraries load): a child forked from then on finds the
    // window system its parent's, its start half done perhaps.
    std::atomic<bool> begun{false};
    // The standalone's JUCE has its display, and what the owner keeps on that connection is set up.
    bool applicationDisplaySetUp = false;

    void become(State next)
    {
        const State now = state.load();
        if (now == next || !allowed(now, next))
            return;
        state.store(next);
    }

    bool juceAlive() const { return juceAlive_; }

    // Under the turn: whether work may run now. Not without a reference or JUCE; once the connection is cut
    // off, only work that takes down what was made. Once exit has begun JUCE may still be up under work under
    // way, and what that work asks for on the way runs (the callers refuse fresh work then).
    bool mayRunWork(bool takesDown) const
    {
        if (references == 0 || !juceAlive_ || foreign_thread_left())
            return false;
        return !cutOff_ || takesDown;
    }

    // Applies a break Xlib's handler noted on this thread: JUCE's connection is cut off before anyone else
    // can call it. Under the turn, outside any Xlib call.
    void settle()
    {
        if (state == State::up && ownConnectionBroke())
        {
            cutOff();
            become(State::broken);
        }
    }

    // notStarted -> up, on the calling thread.
    void start()
    {
        // Nothing starts over a thread of JUCE's left running: it may still reach what a start would make.
        if (state != State::notStarted || foreign_thread_left())
            return;
        begun.store(true);
        foreign_threads_named_by(name_juce_thread);
        keepGuiLibrariesLoaded();
        findXlibLocks();
        // A connection the start opens may break before the start knows it (inside Xlib's own opening, or
        // JUCE's first round trips): from here on, every connection opened on this thread is ours as it
        // opens.
        const StartingConnectionsKept starting;
        // Exit may be under way on another thread, its handlers not yet come to the one registered at load:
        // whatever JUCE's start registers from here on runs before that one. Registered ahead of the start,
        // this runs as soon as the handler under way returns, and waits for the start to finish.
        registerStopAtExit(stopsBeforeTheStart_);
        // Xlib holds its global lock, which many Xlib calls of every thread take, through each opening of a
        // display until the server answers it: a server that takes connections and answers late (just started
        // on a loaded machine, stopped) is waited for on a connection of our own first, the host's calls free
        // meanwhile. An exit meanwhile finds that server silent and leaves this thread to it; nothing opens
        // after.
        waitForServer();
        if (state == State::stoppedForExit)
            return;
        // Made before JUCE opens its display, which reads them once.
        atoms_ = new WindowManagerAtoms();
        keepBrokenConnectionFromHost(atoms_->display());
        juce::initialiseJuce_GUI();
        juceAlive_ = true;
        claimMessageThread();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        keepLostWindowErrorsFromHost();
        shared_images_go_with_the_process();
        // A broken connection's lock may be held for good by the call that found the break.
        if (!ownConnectionBroke())
            wakeForEventsReadAhead();
        forgetOwnConnectionsOtherThan(atoms_->display(), juceDisplay());
        closeAtomsConnection();
        become(State::up);
        rememberServer();
        // A reference still held at exit (`guiutil` never gives its own back) must not leave JUCE to be shut
        // down after the static objects it uses are gone: registered after JUCE made its own, this runs
        // before they go, where the exit watch has not stopped the framework already. JUCE's holder of its
        // threads' identities is one of them, made at the start of its first thread (the timer's, with the
        // first editor): made here first, it cannot go before JUCE's threads have ended.
        juce::Thread::getCurrentThread();
        registerStopAtExit(stopsAfterTheStart_);
    }

    // up or broken -> notStarted, on the calling thread with the outermost turn. False, with nothing done and
    // JUCE left up, when exit found a font scan that did not end in time, or when a thread of JUCE's did not
    // stop in time (-> threadLeft). JUCE's list of fonts, which a helper holds for a whole scan, is waited
    // for at exit no longer than the exit's patience: a scan of the installed fonts ends well within it, and
    // one stalled on a file that never opens (a network folder gone quiet) is left at it, JUCE with it.
    // `fontsHeld`, when it holds JUCE's list of fonts, is what a caller that waited for a scan without the turn
    // took for the stop.
    bool stop(bool atExit, std::unique_lock<std::mutex> fontsHeld = {})
    {
        if (!juceAlive_)
            return true;
        if (foreign_thread_left())
            return false;
        std::unique_lock<std::mutex> fonts = std::move(fontsHeld);
        if (!fonts.owns_lock())
        {
            fonts = std::unique_lock<std::mutex>(juceFontListLock(), std::defer_lock);
            if (!atExit)
                fonts.lock();
            else if (!take_at_exit_by(fonts, exit_patience_ends(),
                                      [](Tenths waited)
                                      {
                                          char line[256];
                                          // Its own words: the font helper's stop, which may wait on the
                                          // same scan, says its own.
                                          say(line,
                                              std::snprintf(line, sizeof line,
                                                            "Tarnwell TW-3: the exit waits for JUCE's list of "
                                                            "fonts, held by a scan of the installed fonts "
                                                            "(%lld.%lld s so far), to end JUCE, at most until "
                                                            "its patience runs out, then leaves JUCE to the "
                                                            "process's end\n",
                                                            waited.seconds(), waited.tenths()));
                                      }))
                return false;
        }
        // JUCE's end deletes its threads' objects once it has asked them to stop, and cancels one that has
        // not stopped in time, under the object it then deletes. Its threads are asked first, within the same
        // time: one that does not stop is left running, and JUCE with it, everything it may reach kept. At
        // exit its line says that the exit waited for it.
        if (!foreign_threads_stop_by(ask_to_stop,
                                     atExit ? exit_patience_ends()
                                            : std::chrono::steady_clock::now() + juceThreadsPatience,
                                     atExit))
        {
            leaveToTheLeftThread();
            return false;
        }
        // Only now, JUCE's threads gone, does JUCE's end at exit ask its server anything: the watch gives those
        // round trips what is left of the patience, and its line names the server only when the server is
        // what the exit waited for.
        std::optional<EndAtExitWatch> watch;
        if (atExit)
        {
            ::Display* const juces = cutOff_ ? nullptr : juceDisplay();
            ::Display* const atoms =
                cutOff_ || atoms_ == nullptr ? nullptr : static_cast<::Display*>(atoms_->display());
            watch.emplace(std::initializer_list<::Display*>{juces, atoms}, exit_patience_ends());
            if (!watch->watching())
                return false;
        }
        // Windows still open (editors a process left open as it ended) go first: JUCE's desktop, the only
        // holder of their peers, goes with it.
        juce::Desktop& desktop = juce::Desktop::getInstance();
        for (int k = desktop.getNumComponents(); --k >= 0;)
            if (juce::Component* component = desktop.getComponent(k))
                component->removeFromDesktop();
        // The default look-and-feel lives in the desktop: cleared after the desktop was deleted, a new
        // desktop would open the display again, outside any event loop, and keep it for the next start.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        // Xlib's close of our connection runs every extension's close hook, which walk libXext's records of
        // all the process's connections: once a connection of the host's broke, one of those records may be
        // freed (`otherConnectionBroke`). Ours is then dropped rather than closed, as it is at exit, where
        // nothing needs the close: the process ends, and the server with it lets the connection go.
        if (atExit || otherConnectionBroke())
            cutOff();
        juce::shutdownJuce_GUI();
        fonts.unlock();
        // JUCE gave up on a thread that started meanwhile: what it deleted stays deleted, and nothing starts
        // over it.
        if (foreign_thread_left())
        {
            leaveToTheLeftThread();
            return false;
        }
        // The atoms' connection is still open only when a break came as JUCE started. A broken connection is
        // not closed through Xlib (its close would call it): it is dropped, below.
        if (cutOff_ && atoms_ != nullptr)
            kept_for_the_process(atoms_);
        else
            delete atoms_;
        atoms_ = nullptr;
        forgetOwnConnections(cutOff_);
        juceAlive_ = false;
        cutOff_ = false;
        forgetServer();
        if (!atExit)
            become(State::notStarted);
        return true;
    }

    // From here on nothing of the framework runs; JUCE goes once the thread doing its work has come out,
    // while everything that work uses still exists. Done once, by the exit watch or else the exit handler.
    void stopAtExit()
    {
        if (state.exchange(State::stoppedForExit) == State::stoppedForExit)
            return;
        // A start under way on another thread when exit began finishes first: JUCE is then up, and goes.
        std::unique_lock<std::recursive_mutex> hold(turn, std::defer_lock);
        if (!takeTurnAtExit(hold))
        {
            // Left to the thread at its work, with everything that work uses.
            leave_statics_to_the_process_end();
            return;
        }
        turn_taken();
        // A break found by a call under way when exit began is dropped as at any other turn.
        if (juceAlive_ && ownConnectionBroke())
            cutOff();
        // An exit from inside the framework's work on this very thread (a host's X error handler ending the
        // process from an idle call) leaves JUCE up: its calls under way are below on this stack.
        if (turnsHeld == 1 && juceAlive_)
        {
            claimMessageThread();
            endAtExit();
        }
        else if (juceAlive_)
            // JUCE stays up, its threads with it: nothing they use is destroyed.
            leave_statics_to_the_process_end();
        turn_given_back();
    }

    // JUCE's end on the exiting thread, its round trips given no more than the exit's patience. Where its
    // connections cannot be watched, or a font scan keeps it waiting past the patience, it is left, with all
    // it uses, to the process's end.
    void endAtExit()
    {
        // A thread of JUCE's left before the exit is not waited for again: JUCE stays, with all it may reach.
        if (foreign_thread_left())
        {
            leave_statics_to_the_process_end();
            return;
        }
        // A server that does not answer a check of its own within a short bound (stopped, starved) would hold
        // JUCE's end for the whole patience: JUCE is cut off from it first, and its end asks it nothing. The
        // server lets the windows go with the connection as the process ends.
        if (::Display* const display = cutOff_ ? nullptr : juceDisplay();
            display != nullptr && !displayServerAnswers(ConnectionNumber(display), serverCheckAtExit))
            cutOff();
        if (!stop(true))
            leave_statics_to_the_process_end();
    }

    // In a child of a fork made once the window system began, JUCE, up or not, is the parent's: its threads
    // are not there, its display connection is the parent's and what its start or its font scan was doing may
    // be half done. The child neither uses it nor shuts it down, and starts none over what is left of it: it
    // shows no editor. A child of a process that never began it (a host that loads the library and forks its
    // workers) starts its own as any process does. The turn is made afresh either way: another holder is
    // gone, and the lock names its holder by a thread id that the forking thread no longer has in the child.
    // A forking thread that held it (a host that forks inside a call we make from an idle call) takes the
    // fresh one as often, and gives it back as its calls return.
    // Xlib's locks that the parent's thread at our calls held are free in the child, which may open a display
    // of its own (a host's child does so outside us, whether or not it makes instances).
    // Plain writes alone, as everything a child runs before it may exec (JUCE's start forks such children).
    void leaveToParent()
    {
        freeXlibLocksOursHeldInChild();
        remake_held_in_child(turn, turnsHeld);
        turnHolder.store(turnsHeld > 0 ? static_cast<pid_t>(gettid()) : 0);
        remake_in_child(serverLock_);
        if (!begun.load())
            return;
        become(State::leftInParent);
        juceAlive_ = false;
        cutOff_ = false;
        // The parent's, kept with the process rather than freed: its connection is the parent's.
        if (atoms_)
            parentsAtoms_ = atoms_;
        atoms_ = nullptr;
    }

    static void claimMessageThread()
    {
        if (juce::MessageManager* manager = juce::MessageManager::getInstanceWithoutCreating())
            manager->setCurrentThreadAsMessageThread();
    }

private:
    static void registerStopAtExit(std::atomic<bool>& registered);

    // JUCE has its own connection now, which keeps the atoms on the server: the atoms' connection is closed
    // while the server answers, so that a later break leaves only JUCE's behind. Closed while still kept
    // from the host, so that a break its close finds is noted as ours.
    void closeAtomsConnection()
    {
        if (atoms_ == nullptr || ownConnectionBroke())
            return;
        void* const display = atoms_->display();
        delete atoms_;
        atoms_ = nullptr;
        forgetOwnConnection(display);
    }

    // A thread of JUCE's did not stop: JUCE, its connection and every object of static storage duration stay
    // as they are to the process's end.
    void leaveToTheLeftThread()
    {
        leave_statics_to_the_process_end();
        become(State::threadLeft);
    }

    // The address of the server JUCE's connection reaches, kept while JUCE is up so that an exit that finds
    // another thread at the window system's work can check that server without the turn, and so without
    // JUCE's connection. Under its own lock, held only to copy it.
    void rememberServer()
    {
        ::Display* const display = juceDisplay();
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (display == nullptr ||
            getpeername(ConnectionNumber(display), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            length = 0;
        rememberServerAt(address, length);
    }

    void rememberServerAt(const sockaddr_storage& address, socklen_t length)
    {
        const std::lock_guard<std::mutex> hold(serverLock_);
        std::memcpy(&server_, &address, sizeof address);
        serverLength_ = length;
    }

    // Until the server DISPLAY names answers a connection's opening, where it can be found; remembered
    // meanwhile as the server the start waits on.
    void waitForServer()
    {
        sockaddr_storage address{};
        const unsigned length = displayServerAddress(std::getenv("DISPLAY"), &address, sizeof address);
        if (length == 0)
            return;
        rememberServerAt(address, length);
        waitForDisplayServerAt(&address, length);
    }

    void forgetServer()
    {
        const std::lock_guard<std::mutex> hold(serverLock_);
        serverLength_ = 0;
    }

    // Whether JUCE's server, if it has one, answers a check of the exit's own within its short bound.
    bool serverAnswersAtExit()
    {
        sockaddr_storage address{};
        socklen_t length = 0;
        {
            const std::lock_guard<std::mutex> hold(serverLock_);
            std::memcpy(&address, &server_, sizeof address);
            length = serverLength_;
        }
        return length == 0 || displayServerAnswersAt(&address, length, serverCheckAtExit);
    }

    // The turn at exit. Another thread at the window system's work (a host's editor request, the helper's
    // release) is waited for within the exit's patience, unless JUCE's server does not answer a check of the
    // exit's own: that thread waits on the server inside the window system, and is left there, with all it
    // holds, to the process's end. Either way a line names the thread not waited for.
    bool takeTurnAtExit(std::unique_lock<std::recursive_mutex>& hold)
    {
        if (hold.try_lock())
            return true;
        const auto began = std::chrono::steady_clock::now();
        const pid_t holder = turnHolder.load();
        if (!serverAnswersAtExit() && !hold.try_lock())
        {
            char name[32];
            thread_name(holder, name);
            char line[320];
            say(line, std::snprintf(line, sizeof line,
                                    "Tarnwell TW-3: the exit did not wait for the thread \"%s\" at the editor's "
                                    "window system: its X server did not answer; that thread is left, with all "
                                    "it uses, to the process's end\n",
                                    name));
            return false;
        }
        if (hold.owns_lock() || take_by(hold, exit_patience_ends()))
            return true;
        char name[32];
        thread_name(turnHolder.load() != 0 ? turnHolder.load() : holder, name);
        const Tenths waited(std::chrono::steady_clock::now() - began);
        char line[320];
        say(line, std::snprintf(line, sizeof line,
                                "Tarnwell TW-3: the exit waited %lld.%lld s for the thread \"%s\" at the "
                                "editor's window system, which did not come out; it is left there, with all it "
                                "uses, to the process's end\n",
                                waited.seconds(), waited.tenths(), name));
        return false;
    }

    void cutOff()
    {
        if (cutOff_)
            return;
        cutOffJuce();
        cutOff_ = true;
    }

    // JUCE reaches Xlib only through its table of X functions. A fresh table, never loaded, answers every
    // call at once with nothing: the broken connection is never called again, whoever holds the turn next
    // (the thread that found the break holds Xlib's lock of that connection for good). The calls that only
    // free what Xlib allocated on our side keep their functions, so that what JUCE frees as it goes is freed.
    static void cutOffJuce()
    {
        juce::X11Symbols* const loaded = juce::X11Symbols::getInstance();
        const auto xFree = loaded->xFree;
        realDestroyImage_ = loaded->xDestroyImage;
        const auto xFreeModifiermap = loaded->xFreeModifiermap;
        const auto xcursorImageDestroy = loaded->xcursorImageDestroy;
        const auto xRRFreeScreenResources = loaded->xRRFreeScreenResources;
        const auto xRRFreeOutputInfo = loaded->xRRFreeOutputInfo;
        const auto xRRFreeCrtcInfo = loaded->xRRFreeCrtcInfo;
        juce::X11Symbols::deleteInstance();
        juce::X11Symbols* const cut = juce::X11Symbols::getInstance();
        cut->xFree = xFree;
        // An image JUCE set up itself after the cut has no functions of Xlib's: its memory is JUCE's.
        cut->xDestroyImage = [](XImage* image)
        {
            if (image != nullptr && image->f.destroy_image != nullptr)
                realDestroyImage_(image);
            else
                std::free(image);
        };
        cut->xFreeModifiermap = xFreeModifiermap;
        cut->xcursorImageDestroy = xcursorImageDestroy;
        cut->xRRFreeScreenResources = xRRFreeScreenResources;
        cut->xRRFreeOutputInfo = xRRFreeOutputInfo;
        cut->xRRFreeCrtcInfo = xRRFreeCrtcInfo;
        // A graphics context is freed by a request on its connection, then its record as Xlib frees it: only
        // the record goes, with Xlib's own free of what extensions hung on it.
        if (void* const xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD))
        {
            freeExtData_ = reinterpret_cast<int (*)(XExtData*)>(dlsym(xlib, "_XFreeExtData"));
            dlclose(xlib);
        }
        cut->xFreeGC = [](::Display*, GC context)
        {
            if (context == nullptr)
                return;
            if (freeExtData_ == nullptr)
            {
                kept_for_the_process(context);
                return;
            }
            freeExtData_(context->ext_data);
            std::free(context);
        };
    }

    static inline juce::X11Symbols::XDestroyImage realDestroyImage_ = nullptr;
    static inline int (*freeExtData_)(XExtData*) = nullptr;
    // The connection that keeps the window manager's atoms while JUCE connects; owned (a plain pointer keeps
    // the owner trivially destructible).
    WindowManagerAtoms* atoms_ = nullptr;
    WindowManagerAtoms* parentsAtoms_ = nullptr;
    // JUCE's objects exist in this process (whatever the state says once exit began), and its connection
    // was cut off from it.
    bool juceAlive_ = false;
    bool cutOff_ = false;
    std::mutex serverLock_;
    sockaddr_storage server_{};
    socklen_t serverLength_ = 0;
    // Plain atomics rather than functions' statics: a fork may come while another thread registers.
    std::atomic<bool> stopsBeforeTheStart_{false};
    std::atomic<bool> stopsAfterTheStart_{false};
};

// Made before anything runs, never destroyed: the exit handler and the fork hook registered as the library
// loads may run before this file's initialisers, and a host's thread may use it while another ends the
// process.
static_assert(std::is_trivially_destructible_v<WindowSystem>);
MADE_BEFORE_LOAD WindowSystem windowSystem;

void stop_at_exit()
{
    windowSystem.stopAtExit();
}

void WindowSystem::registerStopAtExit(std::atomic<bool>& registered)
{
    if (!registered.exchange(true))
        std::atexit(stop_at_exit);
}

// Holds the turn for one scope; while JUCE runs, the holder is its message thread. The outermost holder
// applies a break noted meanwhile before it lets go.
class FrameworkTurn
{
public:
    FrameworkTurn() : hold_(windowSystem.turn) { take(); }
    // Takes the turn only when no other thread has it.
    explicit FrameworkTurn(std::try_to_lock_t) : hold_(windowSystem.turn, std::try_to_lock)
    {
        if (held())
            take();
    }
    // Takes the turn unless another thread keeps it past `deadline`.
    explicit FrameworkTurn(std::chrono::steady_clock::time_point deadline)
        : hold_(windowSystem.turn, std::defer_lock)
    {
        if (take_by(hold_, deadline))
            take();
    }
    ~FrameworkTurn()
    {
        if (!held())
            return;
        if (turnsHeld == 1)
            windowSystem.settle();
        turn_given_back();
    }
    FrameworkTurn(const FrameworkTurn&) = delete;
    FrameworkTurn& operator=(const FrameworkTurn&) = delete;

    bool held() const { return hold_.owns_lock(); }
    bool outermost() const { return held() && turnsHeld == 1; }

private:
    void take()
    {
        turn_taken();
        if (turnsHeld == 1)
            windowSystem.settle();
        if (windowSystem.juceAlive())
            WindowSystem::claimMessageThread();
    }

    std::unique_lock<std::recursive_mutex> hold_;
};

constexpr ForkHooks guiForkHooks{nullptr, nullptr, [] { windowSystem.leaveToParent(); }};
[[maybe_unused]] const bool guiLeftAtFork = (hold_across_fork(guiForkHooks), true);

// Exit first destroys the exiting thread's own thread-local objects, and only then runs the exit handlers
// and destroys the objects of static storage duration: among them those the framework's work uses that were
// first made after `stop_at_exit` was registered as an exit handler (JUCE's, the fonts', the script states'),
// which go before it runs. Armed on the main thread, whose thread-local objects go only as the process ends,
// this stops the framework ahead of them all.
class ExitWatch
{
public:
    ExitWatch() = default;
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;
    ~ExitWatch()
    {
        if (armed_)
            stop_at_exit();
    }

    void arm() { armed_ = true; }

private:
    bool armed_ = false;
};

thread_local ExitWatch exitWatch;

// Inside our standalone program the application runs JUCE and its loop on its main thread.
bool application_owned()
{
    return windowSystem.state == State::applicationOwned;
}

// Under the turn: once exit has begun, only work asked for from inside work under way runs.
bool refused_for_exit()
{
    return windowSystem.state == State::stoppedForExit && turnsHeld == 1;
}

// Under the turn: whether JUCE holds a display connection now.
bool connected()
{
    return windowSystem.state == State::up && !ownConnectionBroke() && juceHoldsAConnection();
}

// JUCE's display connection, if it has one.
::Display* juceDisplay()
{
    juce::XWindowSystem* const system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr ? system->getDisplay() : nullptr;
}

// Under the turn, JUCE up with a connection: one round trip to its server. Xlib's handler notes a break it
// finds.
void ask_the_server()
{
    ::Display* const display = juceDisplay();
    if (display == nullptr)
        return;
    const juce::XWindowSystemUtilities::ScopedXLock hold;
    juce::X11Symbols::getInstance()->xSync(display, False);
}

// The plug-in's editor helper, which runs work handed to it in turn off the host's threads (none in the
// standalone, or before the plug-in's editors set it).
std::atomic<void (*)(void (*)())> helperRunner{nullptr};

// On the editor helper: JUCE goes while `stillToGo` holds (read under the turn). JUCE's end waits for a scan
// of the fonts under way: that wait is made without the turn, which is held only for JUCE's own end, so that
// an editor request meanwhile is answered rather than held.
template <typename StillToGo> void stop_off_the_hosts_thread(StillToGo stillToGo)
{
    for (;;)
    {
        {
            const std::lock_guard<std::mutex> scanEnded(juceFontListLock());
        }
        const FrameworkTurn turn;
        if (!turn.outermost() || !stillToGo())
            return;
        // A scan begun since is waited for again, the turn given back first.
        std::unique_lock<std::mutex> fonts(juceFontListLock(), std::try_to_lock);
        if (fonts.owns_lock())
        {
            windowSystem.stop(false, std::move(fonts));
            return;
        }
    }
}

// Whether a JUCE whose connection broke waits to go, with no editor of it left: the editor helper has been
// handed its taking down.
bool broken_and_unused()
{
    return windowSystem.state == State::broken && windowSystem.references == 0;
}

// On the editor helper: a JUCE whose connection broke goes once no editor of it is left (none came since).
void take_broken_down()
{
    if (windowSystem.state == State::broken)
        stop_off_the_hosts_thread(broken_and_unused);
}

// Whether the helper was handed the taking down of a broken JUCE.
bool hand_broken_to_helper()
{
    const auto run = helperRunner.load();
    if (run == nullptr)
        return false;
    run(take_broken_down);
    return true;
}

// JUCE's log, which goes to standard error, less its line as it gives up on a thread: the thread is left
// running rather than killed, and a line of ours says so (platform/foreign_threads.h).
class JuceLog : public juce::Logger
{
    void logMessage(const juce::String& message) override
    {
        if (message != "!! killing thread by force !!")
            juce::Logger::outputDebugString(message);
    }
};

void* call_work(void* work)
{
    try
    {
        (*static_cast<const std::function<void()>*>(work))();
    }
    catch (...)
    {
        // Nothing may unwind through JUCE's dispatch loop into the host.
    }
    return nullptr;
}
} // namespace

void stopGuiFrameworkFirstAtExit()
{
    thread_local bool asked = false;
    if (asked)
        return;
    asked = true;
    if (gettid() == getpid())
        exitWatch.arm();
}

void initialiseGuiFramework()
{
    stopGuiFrameworkFirstAtExit();
    const FrameworkTurn turn;
    ++windowSystem.references;
    if (runningInStandaloneHost.load())
    {
        windowSystem.become(State::applicationOwned);
        return;
    }
    // The first reference starts JUCE; one taken while a broken JUCE waits to go takes it afresh.
    if (windowSystem.references == 1 && windowSystem.state == State::broken && turn.outermost())
        windowSystem.stop(false);
    if (windowSystem.references == 1)
        windowSystem.start();
}

void applicationDisplayOpened()
{
    const FrameworkTurn turn;
    if (!application_owned() || windowSystem.applicationDisplaySetUp || !juceHoldsAConnection())
        return;
    windowSystem.applicationDisplaySetUp = true;
    shared_images_go_with_the_process();
    wakeForEventsReadAhead();
}

void shutdownGuiFramework()
{
    const FrameworkTurn turn;
    if (windowSystem.references > 0)
        --windowSystem.references;
    // The last editor of a broken connection closed: JUCE goes now, off the host's thread, so that no request
    // waits for its threads to stop, and the next one once the display is back starts it afresh at once.
    if (windowSystem.references == 0 && windowSystem.state == State::broken)
        hand_broken_to_helper();
}

void setGuiFrameworkHelper(void (*run)(void (*work)()))
{
    helperRunner.store(run);
}

void releaseParkedGuiFramework()
{
    // Once exit has begun, JUCE's end is exit's business.
    if (windowSystem.state == State::stoppedForExit)
        return;
    // Inside one of JUCE's calls (a message, a modal loop) JUCE cannot go; it goes at exit then. Once a
    // connection not ours broke, JUCE's live connection would be dropped, its record kept by Xlib for the
    // process, and the next start would open another: JUCE stays parked on it, for the next editor.
    stop_off_the_hosts_thread(
        [] { return windowSystem.references == 0 && !(otherConnectionBroke() && connected()); });
}

namespace
{
// An editor request under the turn: makes the window system ready for an editor, and answers whether it
// has a live display connection.
// The longest an editor request waits for a broken JUCE's end (the editor helper's, or a scan of the fonts it
// waits for) before it is refused in its line: the next request, once JUCE has gone, draws its editor.
constexpr std::chrono::milliseconds brokenEndPatience{400};

bool ready_for_editor(const FrameworkTurn& turn, std::chrono::steady_clock::time_point deadline)
{
    switch (windowSystem.state.load())
    {
    case State::applicationOwned:
        return juceHoldsAConnection();
    case State::leftInParent:
    case State::threadLeft:
    case State::stoppedForExit:
        return false;
    case State::broken:
    case State::up:
        // A server gone since the last call on the connection is found now, at the cost of one round trip,
        // rather than by the editor's first picture: the request is refused in its line.
        if (connected())
            ask_the_server();
        if (turn.outermost())
            windowSystem.settle();
        // JUCE found no server as it started, or its connection broke: with no reference held, the request
        // starts it afresh, which connects to a display that is back.
        if (connected() || windowSystem.references > 0 || !turn.outermost())
            break;
        {
            const bool absent = displayServerAbsent(std::getenv("DISPLAY"));
            // JUCE that found no server has no connection to drop: while none listens, it stays as it is.
            if (absent && windowSystem.state == State::up)
                break;
            // Taking a broken JUCE down waits for its threads to stop: while the server is away, the editor
            // helper does it, and the request is refused at once.
            if (absent && hand_broken_to_helper())
                break;
            // A broken JUCE's end waits for a scan of the fonts under way: for a moment here, then on the
            // helper, the request refused.
            std::unique_lock<std::mutex> fonts(juceFontListLock(), std::defer_lock);
            if (windowSystem.state == State::broken && !take_by(fonts, deadline) && hand_broken_to_helper())
                break;
            windowSystem.stop(false, std::move(fonts));
            if (!absent)
                windowSystem.start();
        }
        break;
    case State::notStarted:
        // A server that is gone is learnt from one connection attempt rather than from JUCE's start, which
        // takes seconds on a busy machine. One that is there, frozen or not, is started on as before.
        if (!displayServerAbsent(std::getenv("DISPLAY")))
            windowSystem.start();
        break;
    }
    return connected();
}
} // namespace

bool readyGuiFrameworkForEditor()
{
    const auto deadline = std::chrono::steady_clock::now() + brokenEndPatience;
    {
        const FrameworkTurn tried(std::try_to_lock);
        if (tried.held())
            return ready_for_editor(tried, deadline);
    }
    // Another thread is at the window system's work: the editor helper taking down a JUCE whose connection
    // broke, which waits for JUCE's threads to stop, or another editor's request. While the display's server
    // is away nothing of that work can give an editor: refused at once, rather than after it.
    if (windowSystem.state != State::applicationOwned && displayServerAbsent(std::getenv("DISPLAY")))
        return false;
    // The helper holds the turn for a broken JUCE's own end, which a busy machine may stretch to seconds.
    if (broken_and_unused())
    {
        const FrameworkTurn turn(deadline);
        return turn.held() && ready_for_editor(turn, deadline);
    }
    const FrameworkTurn turn;
    return ready_for_editor(turn, deadline);
}

bool guiFrameworkGoingDown()
{
    return broken_and_unused() && !displayServerAbsent(std::getenv("DISPLAY"));
}

int guiFrameworkReferenceCount()
{
    const FrameworkTurn turn;
    return windowSystem.references;
}

bool isGuiThread()
{
    if (application_owned())
        return juce::MessageManager::existsAndIsCurrentThread();
    return turnsHeld > 0;
}

bool runOnGuiThread(const std::function<void()>& work)
{
    if (application_owned())
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            call_work(const_cast<std::function<void()>*>(&work));
            return true;
        }
        juce::MessageManager* manager = juce::MessageManager::getInstanceWithoutCreating();
        if (guiFrameworkReferenceCount() == 0 || manager == nullptr)
            return false;
        manager->callFunctionOnMessageThread(call_work, const_cast<std::function<void()>*>(&work));
        return true;
    }
    const FrameworkTurn turn;
    if (!windowSystem.mayRunWork(false) || refused_for_exit())
        return false;
    call_work(const_cast<std::function<void()>*>(&work));
    return true;
}

bool runTeardownOnGuiThread(const std::function<void()>& work)
{
    if (application_owned())
        return runOnGuiThread(work);
    const FrameworkTurn turn;
    if (!windowSystem.mayRunWork(true) || refused_for_exit())
        return false;
    call_work(const_cast<std::function<void()>*>(&work));
    return true;
}

std::mutex& juceFontListLock()
{
    // Held for a whole scan, so no fork takes it: a forked child never reaches JUCE's fonts. Never destroyed:
    // a helper may scan while the process ends.
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

bool juceFontListBusy()
{
    std::unique_lock<std::mutex> hold(juceFontListLock(), std::try_to_lock);
    return !hold.owns_lock();
}

void makeGuiFrameworkStatics()
{
    // Each is an object JUCE keeps in a function's static variable, made at its first use.
    struct Registered : juce::DeletedAtShutdown
    {
    };
    delete new Registered();                       // the list of objects deleted at JUCE's shutdown
    juce::StringPool::getGlobalPool();             // the names of XML files read (the font folders)
    juce::XmlElement("a").getStringAttribute("b"); // an attribute's empty answer
    juce::StringArray()[0];                        // an item's empty answer
    juce::String(0.5);                             // the locale numbers are written in
    juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    juce::Font::getDefaultSansSerifFontName(); // the default typefaces' names, which every new font reads
    // The holder of JUCE's threads' identities, which each of its threads takes as it starts: one started
    // just before an exit from inside JUCE's own call, which leaves JUCE up, may take it while exit runs.
    juce::Thread::getCurrentThread();
    juceFontListLock();
    juce::Logger::setCurrentLogger(&kept_for_the_process(new JuceLog()));
    // Registered after them, the framework's stop runs before they go, and before the libraries' own
    // finalisers (Xlib's and its extensions' free their locks), whichever thread ends the process: one
    // other than the main thread has no exit watch, and JUCE may not have started yet, or start meanwhile.
    std::atexit(stop_at_exit);
}

bool runUnlessGuiFrameworkBusy(const std::function<void()>& work)
{
    if (application_owned())
        return false;
    const FrameworkTurn turn(std::try_to_lock);
    if (!turn.held() || refused_for_exit() || windowSystem.state == State::leftInParent ||
        windowSystem.state == State::threadLeft)
        return false;
    call_work(const_cast<std::function<void()>*>(&work));
    return true;
}

void dispatchPendingGuiMessages()
{
    if (application_owned())
        return;
    // Another thread at the framework's work (an editor request held by a frozen server) keeps this host
    // thread waiting for nothing: the next idle call hands out what is pending.
    const FrameworkTurn turn(std::try_to_lock);
    if (!turn.held())
        return;
    // A broken connection has nothing more to hand out: each round ends at a break it found.
    for (int round = 0; windowSystem.references > 0 && connected() && round < mostRoundsPerIdle; ++round)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            break;
    if (connected())
        sendHeldDisplayRequests();
}

bool guiFrameworkLeftInParent()
{
    return windowSystem.state == State::leftInParent;
}

bool guiFrameworkThreadLeft()
{
    return windowSystem.state == State::threadLeft || foreign_thread_left();
}

bool guiDisplayConnected()
{
    const FrameworkTurn turn;
    if (application_owned())
        return juceHoldsAConnection();
    return connected();
}

bool guiConnectionBroke()
{
    // Read without the turn, which the editor helper may hold for seconds as it takes a broken JUCE down.
    return (windowSystem.state == State::broken || ownConnectionBroke()) && windowSystem.references > 0;
}

bool guiFrameworkStoppedForExit()
{
    return windowSystem.state == State::stoppedForExit;
}

void keepGuiLibrariesLoaded()
{
    // A plain atomic, not a function's static: a child forked while another thread loads them must not wait
    // for that thread's guard.
    static std::atomic<bool> loaded{false};
    if (loaded.exchange(true))
        return;
    for (const char* name : {"libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                             "libXrender.so.1", "libXrandr.so.2", "libX11-xcb.so.1"})
        dlopen(name, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
}
