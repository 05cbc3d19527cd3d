#include "shells/vst/script_state_helper.h"

#include <locale.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/fork_hold.h"
#include "platform/kept.h"

namespace
{
// How long the helper waits for another request before it trims: a host closing a session closes its
// instances a few milliseconds apart.
constexpr std::chrono::milliseconds trimDelay{50};

void trim_heap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// AddressSanitizer's allocator in this toolchain takes no part in a fork: a child whose parent had a thread
// inside it at the fork waits for ever at its first allocation there, and the helpers allocate all through
// their work. Its builds, which are only ever tested, let the helpers' work under way end before a fork,
// for a bounded time, so that work waiting for what the forking thread holds cannot hold the fork up for
// good. Elsewhere a fork waits for no work.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::milliseconds sanitizerForkWait{10000};
#else
constexpr std::chrono::milliseconds sanitizerForkWait{0};
#endif

class HelperThread
{
public:
    // Work that only prepares may be dropped: once the helper stops, what was not begun is not done.
    explicit HelperThread(bool workMayBeDropped) : workMayBeDropped_(workMayBeDropped) {}

    // Ends the thread once it has done the work it must; later work runs where it is asked for, or, when
    // it may be dropped, not at all.
    void stop()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
            if (workMayBeDropped_)
                tasks_.clear();
        }
        wake_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }

    std::future<void> run(std::function<void()> work)
    {
        // Each task takes its caller's locale: the thread serves callers of any locale.
        const locale_t callers = uselocale(static_cast<locale_t>(nullptr));
        std::packaged_task<void()> task(
            [work = std::move(work), callers]
            {
                uselocale(callers);
                work();
            });
        std::future<void> answer = task.get_future();
        std::unique_lock<std::mutex> guard(lock_);
        if (!start())
        {
            const bool dropped = stopping_ && workMayBeDropped_;
            guard.unlock();
            if (!dropped)
                task();
            return answer;
        }
        tasks_.push_back(std::move(task));
        guard.unlock();
        wake_.notify_one();
        return answer;
    }

    void trimSoon()
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (!start())
        {
            guard.unlock();
            trim_heap();
            return;
        }
        trimWanted_ = true;
        trimAt_ = std::chrono::steady_clock::now() + trimDelay;
        guard.unlock();
        wake_.notify_one();
    }

    // Around a fork: the lock is held only briefly, so the fork waits for no work under way.
    void holdForFork() { lock_.lock(); }
    // Only a helper held back for the fork is woken: a wake-up for nothing would take the forking thread's
    // processor on a busy machine.
    void releaseAfterFork()
    {
        const bool heldBack = forkWaiting_;
        forkWaiting_ = false;
        lock_.unlock();
        if (heldBack)
            wake_.notify_one();
    }

    // The sanitizer builds' concession (see `sanitizerForkWait`): the helper begins nothing more, and this
    // returns once the work under way is done or the wait is up.
    void letWorkEndBeforeFork()
    {
        std::unique_lock<std::mutex> guard(lock_);
        forkWaiting_ = true;
        idle_.wait_for(guard, sanitizerForkWait, [this] { return !working_; });
    }

    // In the child: the thread is the parent's and so is the work waiting for it, whose answers the parent's
    // threads wait for; the task it was running counts as never begun. The helper starts afresh, with a
    // thread of its own, at the next work handed in.
    void startAfreshInChild()
    {
        remake_in_child(wake_);
        remake_in_child(idle_);
        forget_in_child(thread_);
        tasks_.clear();
        trimWanted_ = false;
        working_ = false;
        forkWaiting_ = false;
        lock_.unlock();
    }

private:
    // Under the lock. Once the helper has stopped, work runs where it is asked for.
    bool start()
    {
        if (thread_.joinable())
            return true;
        if (stopping_)
            return false;
        try
        {
            thread_ = std::thread([this] { serve(); });
            return true;
        }
        catch (const std::system_error&)
        {
            return false;
        }
    }

    void serve()
    {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;)
        {
            if (forkWaiting_)
                wake_.wait(guard);
            else if (!tasks_.empty())
            {
                std::packaged_task<void()> task = std::move(tasks_.front());
                tasks_.pop_front();
                work(guard, task);
            }
            else if (trimWanted_ && (stopping_ || std::chrono::steady_clock::now() >= trimAt_))
            {
                trimWanted_ = false;
                work(guard, trim_heap);
            }
            else if (stopping_)
                return;
            else if (trimWanted_)
                wake_.wait_until(guard, trimAt_);
            else
                wake_.wait(guard);
        }
    }

    // Runs `job` outside the lock: a fork meanwhile need not wait for it.
    template <typename Job> void work(std::unique_lock<std::mutex>& guard, Job& job)
    {
        working_ = true;
        guard.unlock();
        job();
        guard.lock();
        working_ = false;
        idle_.notify_all();
    }

    const bool workMayBeDropped_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::packaged_task<void()>> tasks_;
    bool stopping_ = false;
    bool trimWanted_ = false;
    bool working_ = false;
    bool forkWaiting_ = false;
    std::chrono::steady_clock::time_point trimAt_;
    std::thread thread_;
};

// Never destroyed: an instance may be made or closed on a host's thread while another ends the process.
// The library is never unloaded, and exit stops their threads (stop_helpers_at_exit).
HelperThread& scriptStateHelper = kept_for_the_process(new HelperThread(false));
HelperThread& editorHelper = kept_for_the_process(new HelperThread(true));
HelperThread& fontHelper = kept_for_the_process(new HelperThread(true));

void stop_helpers()
{
    fontHelper.stop();
    editorHelper.stop();
    scriptStateHelper.stop();
}

HelperThread* const helpers[] = {&scriptStateHelper, &editorHelper, &fontHelper};

// All three are held, so that no work is handed in or taken up during the fork; none is waited for.
void hold_helpers()
{
    if (sanitizerForkWait.count() > 0)
        for (HelperThread* helper : helpers)
            helper->letWorkEndBeforeFork();
    for (HelperThread* helper : helpers)
        helper->holdForFork();
}

void resume_helpers()
{
    for (HelperThread* helper : helpers)
        helper->releaseAfterFork();
}

void start_helpers_afresh()
{
    for (HelperThread* helper : helpers)
        helper->startAfreshInChild();
}

constexpr ForkHooks helperForkHooks{hold_helpers, resume_helpers, start_helpers_afresh};
[[maybe_unused]] const bool helpersHeldAcrossFork = (hold_across_fork(helperForkHooks), true);
} // namespace

void stop_helpers_at_exit()
{
    static const bool registered = std::atexit(stop_helpers) == 0;
    (void)registered;
}

void stop_helpers_at_exit_from_load()
{
    std::atexit(stop_helpers);
}

std::future<void> run_on_script_state_helper(std::function<void()> work)
{
    return scriptStateHelper.run(std::move(work));
}

std::future<void> run_on_editor_helper(std::function<void()> work)
{
    return editorHelper.run(std::move(work));
}

std::future<void> run_on_font_helper(std::function<void()> work)
{
    return fontHelper.run(std::move(work));
}

void trim_heap_on_script_state_helper()
{
    scriptStateHelper.trimSoon();
}
