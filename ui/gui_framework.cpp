#include "ui/gui_framework.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// The library's one message thread. JUCE is initialised, run and shut down on it; `run` returns when told
// to stop, after JUCE is gone.
class MessageThread
{
public:
    // A thread still running at exit (a reference never given back) is stopped rather than waited for.
    ~MessageThread()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        join();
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

    void stop()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        if (std::this_thread::get_id() != thread_.get_id())
            join();
    }

    bool isCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

private:
    void join()
    {
        if (thread_.joinable() && !isCurrent())
            thread_.join();
    }

    bool shouldStop()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return stopping_;
    }

    void run()
    {
        juce::initialiseJuce_GUI();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        {
            std::lock_guard<std::mutex> hold(lock_);
            ready_ = true;
        }
        changed_.notify_all();
        while (!shouldStop())
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        juce::DeletedAtShutdown::deleteAll();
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
    if (referenceCount++ == 0)
        messageThread.start();
}

void shutdownGuiFramework()
{
    std::lock_guard<std::mutex> hold(referenceLock);
    if (referenceCount <= 0)
        return;
    if (--referenceCount == 0)
        messageThread.stop();
}

int guiFrameworkReferenceCount()
{
    std::lock_guard<std::mutex> hold(referenceLock);
    return referenceCount;
}

bool isGuiThread()
{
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
