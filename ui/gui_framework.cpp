#include "ui/gui_framework.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/fork_hold.h"
#include "scripting/lua_host/host_info.h"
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
// In a child of a fork, the JUCE that was up, starting or stopping in the parent: it is never used nor
// started again.
bool juceLeftInParent = false;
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
    juce::initialiseJuce_GUI();
    FrameworkTurn::claimMessageThread();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    juceUp = true;
}

void stop_juce()
{
    juceUp = false;
    // The default look-and-feel lives in the desktop: cleared after the desktop was deleted, a new desktop
    // would open the display again, outside any event loop, and keep it for the next start.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    {
        const std::lock_guard<std::mutex> fonts(juceFontListLock());
        juce::shutdownJuce_GUI();
    }
    windowManagerAtoms.reset();
}

void stop_at_exit()
{
    const FrameworkTurn turn;
    if (juceUp)
        stop_juce();
}

// In a child of a fork, JUCE up in the parent, or on its way up or down (the turn held), is the parent's: its
// threads are not there and its display connection is the parent's. The child neither uses it nor shuts it
// down, and starts no JUCE over what is left of it. A fork from inside the framework holds nothing and is
// JUCE's own (fork_holds_nothing_when).
void leave_juce_to_the_parent()
{
    const bool turnHeld = !frameworkTurn.try_lock();
    if (!turnHeld)
        frameworkTurn.unlock();
    remake_in_child(frameworkTurn);
    if (!juceUp && !turnHeld)
        return;
    juceUp = false;
    juceLeftInParent = true;
    (void)windowManagerAtoms.release();
}

constexpr ForkHooks guiForkHooks{false, nullptr, nullptr, leave_juce_to_the_parent};
[[maybe_unused]] const bool guiLeftAtFork =
    (hold_across_fork(guiForkHooks), fork_holds_nothing_when(isGuiThread), true);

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

void initialiseGuiFramework()
{
    const FrameworkTurn turn;
    if (referenceCount++ == 0 && !applicationOwnsMessageLoop() && !juceUp && !juceLeftInParent)
    {
        start_juce();
        // A reference still held at exit (`guiutil` never gives its own back) must not leave JUCE to be shut
        // down after the static objects it uses are gone: registered after JUCE made its own, this runs
        // before they go.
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
    const FrameworkTurn turn;
    // Inside one of JUCE's calls (a message, a modal loop) JUCE cannot go; it goes at exit then.
    if (referenceCount == 0 && juceUp && turnsHeld == 1)
        stop_juce();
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
    if (referenceCount == 0 || !juceUp)
        return false;
    call_work(const_cast<std::function<void()>*>(&work));
    return true;
}

std::mutex& juceFontListLock()
{
    static ForkHeldMutex lock;
    return lock;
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
}

bool runUnlessGuiFrameworkBusy(const std::function<void()>& work)
{
    if (applicationOwnsMessageLoop())
        return false;
    const FrameworkTurn turn(std::try_to_lock);
    if (!turn.held())
        return false;
    call_work(const_cast<std::function<void()>*>(&work));
    return true;
}

void dispatchPendingGuiMessages()
{
    if (applicationOwnsMessageLoop())
        return;
    const FrameworkTurn turn;
    for (int round = 0; referenceCount > 0 && juceUp && round < mostRoundsPerIdle; ++round)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            break;
}
