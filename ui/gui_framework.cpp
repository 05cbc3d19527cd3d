#include "ui/gui_framework.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/fork_hold.h"
#include "scripting/lua_host/host_info.h"
#include "ui/display_requests.h"
#include "ui/lost_window_errors.h"
#include "ui/window_manager_atoms.h"

namespace juce
{
// JUCE's own one round of its Linux event loop: handles what is ready and, when asked, returns false at once
// when nothing is. JUCE's plug-in wrappers drive their hosts' idle calls with it.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// The framework's turn: held by the thread doing the framework's work, recursively. The reference count and
// whether JUCE is up are read and written only under it.
std::recursive_mutex frameworkTurn;
int referenceCount = 0;
// JUCE stays up after the last reference went, until it is released outside any of its calls.
bool juceUp = false;
// Set as JUCE first starts in this process: a child forked from then on finds the window system its parent's.
std::atomic<bool> windowSystemBegun{false};
// In a child of a fork after the window system began: JUCE is the parent's, never used nor started again.
bool juceLeftInParent = false;
// Set as exit begins: from then on JUCE does not start again, a thread handing out pending work stops at the
// next piece, and work asked for afresh is refused. Work under way finishes, what it asks for on the way
// included.
std::atomic<bool> exitBegun{false};
// How long exit waits for the thread doing the framework's work to come out of it. A thread blocked in a call
// of its host's may never: exit then goes on without shutting JUCE down.
constexpr std::chrono::seconds exitWaitLimit{5};
// The display connection that keeps the window manager's atoms while JUCE runs.
std::unique_ptr<WindowManagerAtoms> windowManagerAtoms;
thread_local int turnsHeld = 0;

// More rounds than this in one idle call means something posts as fast as it is handled: the rest waits for
// the next call, so that the host's thread always comes back.
constexpr int mostRoundsPerIdle = 64;

// Inside our standalone program JUCE and its message loop belong to the application's main thread: the
// references only count.
bool applicationOwnsMessageLoop()
{
    return runningInStandaloneHost.load();
}

// Takes `lock` unless another thread keeps it longer than `patience`. Tried every millisecond rather than
// waited for with a timed lock, whose clock-based wait ThreadSanitizer does not see taken.
template <typename Lock> bool take_within(Lock& lock, std::chrono::seconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!lock.try_lock())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Holds the turn for one scope; while JUCE runs, the holder is its message thread.
class FrameworkTurn
{
public:
    FrameworkTurn() : hold_(frameworkTurn) { take(); }
    // Takes the turn only when no other thread has it.
    explicit FrameworkTurn(std::try_to_lock_t) : hold_(frameworkTurn, std::try_to_lock)
    {
        if (held())
            take();
    }
    // Takes the turn unless another thread keeps it longer than `patience`.
    explicit FrameworkTurn(std::chrono::seconds patience) : hold_(frameworkTurn, std::defer_lock)
    {
        if (take_within(hold_, patience))
            take();
    }
    ~FrameworkTurn()
    {
        if (held())
            --turnsHeld;
    }
    FrameworkTurn(const FrameworkTurn&) = delete;
    FrameworkTurn& operator=(const FrameworkTurn&) = delete;

    bool held() const { return hold_.owns_lock(); }

    static void claimMessageThread()
    {
        if (juce::MessageManager* manager = juce::MessageManager::getInstanceWithoutCreating())
            manager->setCurrentThreadAsMessageThread();
    }

private:
    void take()
    {
        ++turnsHeld;
        claimMessageThread();
    }

    std::unique_lock<std::recursive_mutex> hold_;
};

void start_juce()
{
    // Made before JUCE opens its display, which reads them once.
    windowManagerAtoms = std::make_unique<WindowManagerAtoms>();
    keepBrokenConnectionFromHost(windowManagerAtoms->display());
    juce::initialiseJuce_GUI();
    FrameworkTurn::claimMessageThread();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    keepLostWindowErrorsFromHost();
    juceUp = true;
}

// False, with nothing done and JUCE left up, when exit found a font scan that did not end in time. JUCE's
// list of fonts, which a helper holds for a whole scan, is waited for at exit no longer than the framework's
// turn is: a scan of the installed fonts ends well within that, and one stalled on a file that never opens (a
// network folder gone quiet) is left at it, JUCE with it.
bool stop_juce(bool atExit)
{
    std::unique_lock<std::mutex> fonts(juceFontListLock(), std::defer_lock);
    if (!atExit)
        fonts.lock();
    else if (!take_within(fonts, exitWaitLimit))
        return false;
    juceUp = false;
    // Windows still open (editors a process left open as it ended) go first: JUCE's desktop, the only holder
    // of their peers, goes with it.
    juce::Desktop& desktop = juce::Desktop::getInstance();
    for (int k = desktop.getNumComponents(); --k >= 0;)
        if (juce::Component* component = desktop.getComponent(k))
            component->removeFromDesktop();
    // The default look-and-feel lives in the desktop: cleared after the desktop was deleted, a new desktop
    // would open the display again, outside any event loop, and keep it for the next start.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    juce::shutdownJuce_GUI();
    fonts.unlock();
    windowManagerAtoms.reset();
    // Closed, broken or not: the next start connects afresh.
    forgetOwnConnections();
    return true;
}

// From here on nothing of the framework runs; JUCE goes once the thread doing its work has come out, while
// everything that work uses still exists. Done once, by the exit watch or else the exit handler.
void stop_at_exit()
{
    if (exitBegun.exchange(true))
        return;
    const FrameworkTurn turn(exitWaitLimit);
    // An exit from inside the framework's work on this very thread (a host's X error handler ending the
    // process from an idle call) leaves JUCE up: its calls under way are below on this stack.
    if (turn.held() && juceUp && turnsHeld == 1)
        stop_juce(true);
}

// In a child of a fork made once the window system began, JUCE, up or not, is the parent's: its threads are
// not there, its display connection is the parent's and what its start or its font scan was doing may be half
// done. The child neither uses it nor shuts it down, and starts none over what is left of it: it shows no
// editor. A child of a process that never began it (a host that loads the library and forks its workers)
// starts its own as any process does. The turn is made afresh either way:
// another holder is gone, and the lock names its holder by a thread id that the forking thread no longer has
// in the child. A forking thread that held it (a host that forks inside a call we make from an idle call)
// takes the fresh one as often, and gives it back as its calls return.
void leave_juce_to_the_parent()
{
    remake_in_child(frameworkTurn);
    for (int held = 0; held < turnsHeld; ++held)
        frameworkTurn.lock();
    if (!windowSystemBegun.load())
        return;
    juceUp = false;
    juceLeftInParent = true;
    (void)windowManagerAtoms.release();
}

constexpr ForkHooks guiForkHooks{nullptr, nullptr, leave_juce_to_the_parent};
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

// Under the turn.
bool refused_for_exit()
{
    return exitBegun.load() && turnsHeld == 1;
}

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
    if (referenceCount++ == 0 && !applicationOwnsMessageLoop() && !juceUp && !juceLeftInParent &&
        !exitBegun.load())
    {
        // Exit may be under way on another thread, its handlers not yet come to the one registered at load:
        // whatever JUCE's start registers from here on runs before that one. Registered ahead of the start,
        // this runs as soon as the handler under way returns, and waits for the start to finish.
        static const bool stopsBeforeTheStart = std::atexit(stop_at_exit) == 0;
        (void)stopsBeforeTheStart;
        windowSystemBegun.store(true);
        start_juce();
        // A reference still held at exit (`guiutil` never gives its own back) must not leave JUCE to be shut
        // down after the static objects it uses are gone: registered after JUCE made its own, this runs
        // before they go, where the exit watch has not stopped the framework already. JUCE's holder of its
        // threads' identities is one of them, made at the start of its first thread (the timer's, with the
        // first editor): made here first, it cannot go before JUCE's threads have ended.
        juce::Thread::getCurrentThread();
        static const bool stopsAtExit = std::atexit(stop_at_exit) == 0;
        (void)stopsAtExit;
    }
}

void shutdownGuiFramework()
{
    const FrameworkTurn turn;
    if (referenceCount > 0)
        --referenceCount;
}

void releaseParkedGuiFramework()
{
    // Once exit has begun, JUCE's end is exit's business.
    if (exitBegun.load())
        return;
    const FrameworkTurn turn;
    // Inside one of JUCE's calls (a message, a modal loop) JUCE cannot go; it goes at exit then.
    if (referenceCount == 0 && juceUp && turnsHeld == 1)
        stop_juce(false);
}

int guiFrameworkReferenceCount()
{
    std::lock_guard<std::recursive_mutex> hold(frameworkTurn);
    return referenceCount;
}

bool isGuiThread()
{
    if (applicationOwnsMessageLoop())
        return juce::MessageManager::existsAndIsCurrentThread();
    return turnsHeld > 0;
}

bool runOnGuiThread(const std::function<void()>& work)
{
    if (applicationOwnsMessageLoop())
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
    if (referenceCount == 0 || !juceUp || refused_for_exit())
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
    // Registered after them, the framework's stop runs before they go, and before the libraries' own
    // finalisers (Xlib's and its extensions' free their locks), whichever thread ends the process: one
    // other than the main thread has no exit watch, and JUCE may not have started yet, or start meanwhile.
    static const bool stopsAtExit = std::atexit(stop_at_exit) == 0;
    (void)stopsAtExit;
}

bool runUnlessGuiFrameworkBusy(const std::function<void()>& work)
{
    if (applicationOwnsMessageLoop())
        return false;
    const FrameworkTurn turn(std::try_to_lock);
    if (!turn.held() || refused_for_exit())
        return false;
    call_work(const_cast<std::function<void()>*>(&work));
    return true;
}

void dispatchPendingGuiMessages()
{
    if (applicationOwnsMessageLoop())
        return;
    const FrameworkTurn turn;
    // A broken connection has nothing more to hand out: its events would only report the break again.
    if (ownConnectionBroke())
        return;
    for (int round = 0; referenceCount > 0 && juceUp && !exitBegun.load() && round < mostRoundsPerIdle;
         ++round)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            break;
    if (juceUp && !exitBegun.load())
        sendHeldDisplayRequests();
}

bool guiFrameworkLeftInParent()
{
    const FrameworkTurn turn;
    return juceLeftInParent;
}

bool guiDisplayConnected()
{
    const FrameworkTurn turn;
    if (!juceUp || ownConnectionBroke())
        return false;
    return juceHoldsAConnection();
}

bool guiFrameworkStoppedForExit()
{
    return exitBegun.load();
}
