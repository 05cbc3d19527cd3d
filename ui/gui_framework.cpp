#include "ui/gui_framework.h"

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include <juce_gui_basics/juce_gui_basics.h>

#include <pthread.h>

#include "scripting/lua_host/host_info.h"
#include "ui/window_manager_atoms.h"

namespace
{
// The library's one message thread. JUCE is initialised, run and shut down on it; `run` returns when told
// to stop, after JUCE is gone.
class MessageThread
{
public:
    ~MessageThread()
    {
        stop();
        // Only when the process ends on the message thread itself.
        if (thread_.joinable())
            thread_.detach();
    }

    void start()
    {
        join();
        std::unique_lock<std::mutex> hold(lock_);
        stopping_ = false;
        ready_ = false;
        thread_ = std::thread([this] { run(); });
        changed_.wait(hold, [this] { return ready_; });
    }

    // Called on the message thread itself, the loop ends when the current message has been handled and
    // the thread is joined later.
    void stop()
    {
        bool running = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            running = !stopping_ && thread_.joinable();
            stopping_ = true;
        }
        // The message manager lives until the loop has ended.
        if (running)
            juce::MessageManager::getInstance()->stopDispatchLoop();
        join();
    }

    bool isCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

private:
    void join()
    {
        if (thread_.joinable() && !isCurrent())
            thread_.join();
    }

    void run()
    {
        pthread_setname_np(pthread_self(), guiFrameworkThreadName);
        // Made before JUCE opens its display, which reads them once.
        const WindowManagerAtoms atoms;
        juce::initialiseJuce_GUI();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        {
            std::lock_guard<std::mutex> hold(lock_);
            ready_ = true;
        }
        changed_.notify_all();
        // Sleeps until a message, an X event or a timer wakes it; `stop` posts the message that ends it.
        juce::MessageManager::getInstance()->runDispatchLoop();
        // The default look-and-feel lives in the desktop: cleared after the desktop was deleted, a new
        // desktop would open the display again only to be deleted with it.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        juce::shutdownJuce_GUI();
    }

    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool ready_ = false;
};

std::mutex referenceLock;
int referenceCount = 0;
MessageThread messageThread;

// Inside our standalone program JUCE and its message loop belong to the application's main thread: the
// references only count, and no thread of our own is started.
bool applicationOwnsMessageLoop()
{
    return runningInStandaloneHost.load();
}

void stop_message_thread()
{
    messageThread.stop();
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

void initialiseGuiFramework()
{
    std::lock_guard<std::mutex> hold(referenceLock);
    if (referenceCount++ == 0 && !applicationOwnsMessageLoop())
    {
        messageThread.start();
        // A reference still held at exit (`guiutil` never gives its own back) must not leave JUCE to be shut
        // down after the static objects it uses are gone: registered after JUCE made its own, this runs
        // before they go.
        static const bool stopsAtExit = std::atexit(stop_message_thread) == 0;
        (void)stopsAtExit;
    }
}

void shutdownGuiFramework()
{
    std::lock_guard<std::mutex> hold(referenceLock);
    if (referenceCount <= 0)
        return;
    if (--referenceCount == 0 && !applicationOwnsMessageLoop())
        messageThread.stop();
}

int guiFrameworkReferenceCount()
{
    std::lock_guard<std::mutex> hold(referenceLock);
    return referenceCount;
}

bool isGuiThread()
{
    if (applicationOwnsMessageLoop())
        return juce::MessageManager::existsAndIsCurrentThread();
    return messageThread.isCurrent();
}

bool runOnGuiThread(const std::function<void()>& work)
{
    if (isGuiThread())
    {
        call_work(const_cast<std::function<void()>*>(&work));
        return true;
    }
    if (guiFrameworkReferenceCount() == 0)
        return false;
    juce::MessageManager* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager == nullptr)
        return false;
    manager->callFunctionOnMessageThread(call_work, const_cast<std::function<void()>*>(&work));
    return true;
}
