#include "shells/vst/script_state_helper.h"

#include <locale.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <list>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>

#include "platform/fork_hold.h"
#include "platform/kept.h"
#include "platform/threads.h"

namespace
{
// How long the helper waits for another request before it trims: a host closing a session closes its
// instances a few milliseconds apart.
constexpr std::chrono::milliseconds trimDelay{50};

// An exit that waits this long on a helper's task says so, once, naming the task.
constexpr std::chrono::seconds exitWaitSaid{1};

void trim_heap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

class HelperThread
{
public:
    // Work that only prepares may be dropped: once the helper stops, what was not begun is not done. `work`
    // names the helper's tasks for the line of an exit that waits on one.
    HelperThread(bool workMayBeDropped, const char* work, const char* name)
        : workMayBeDropped_(workMayBeDropped), work_(work), name_(name)
    {
    }

    // At exit: later work runs where it is asked for, or, when it may be dropped, not at all. A thread that
    // waits for work ends, and is waited for. One at a task is waited for until `patience` runs out, where
    // `waitForTask` (the editors' helpers: a font scan, a framework's end, whose objects exit destroys next),
    // and then left at it; the script-state helper, whose script may run for as long as it likes, is never
    // waited for at a task, and keeps its queue, which a constructing thread may wait for.
    void stop(bool waitForTask, std::chrono::steady_clock::time_point patience)
    {
        std::unique_lock<std::mutex> guard(lock_);
        stopping_ = true;
        if (workMayBeDropped_)
            tasks_.clear();
        trimWanted_ = false;
        if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id())
            return;
        wake_.notify_one();
        // Polled rather than waited for with a timed wake, whose clock ThreadSanitizer does not follow. A wait
        // past a second is said, once: a task of ours is what keeps the process from ending.
        const auto began = std::chrono::steady_clock::now();
        bool said = false;
        for (auto now = began; waitForTask && working_ && now < patience; now = std::chrono::steady_clock::now())
        {
            guard.unlock();
            if (!said && now - began >= exitWaitSaid)
            {
                said = true;
                say_exit_waits(now - began);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            guard.lock();
        }
        // One still at work, or with work kept for it, is let go of, and finishes, or is left at it, with the
        // process: whatever it may use stays.
        if (working_ || !tasks_.empty())
        {
            leave_statics_to_the_process_end();
            thread_.detach();
            return;
        }
        guard.unlock();
        // A thread done with its work may still be ending (its own thread-local objects going, on a machine
        // that gives it no time): waited for within the same patience, and let go of past it, as one at work.
        if (!join_by(thread_, patience))
        {
            leave_statics_to_the_process_end();
            thread_.detach();
        }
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

    // A holder keeps the thread waiting for work rather than ending: the same thread, and so the same arena,
    // then serves every instance while any lives.
    void hold()
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++holders_;
    }

    void letGo()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (holders_ > 0)
                --holders_;
        }
        wake_.notify_one();
    }

    void trimSoon()
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (stopping_)
            return;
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

    // In the child: the thread is the parent's and so is the work waiting for it, whose answers the parent's
    // threads wait for; the task it was running counts as never begun. The helper starts afresh, with a
    // thread of its own, at the next work handed in. The fork takes none of its locks, so whatever a thread
    // of the parent's was doing under them is left as it was, half done: the lock, the wake-up and the queue
    // are made anew over it, and the parent's queue is left unfreed. Plain writes alone: a child that goes on
    // to exec runs nothing here that allocates or locks (an empty list holds no memory of its own).
    void startAfreshInChild()
    {
        remake_in_child(lock_);
        remake_in_child(wake_);
        forget_in_child(thread_);
        new (&tasks_) Tasks();
        trimWanted_ = false;
        working_ = false;
        ended_ = false;
    }

private:
    // One line on standard error, written at once, in tenths of a second as whole numbers (the same in every
    // locale).
    void say_exit_waits(std::chrono::steady_clock::duration waited) const
    {
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
        char line[256];
        const int length = std::snprintf(line, sizeof line,
                                         "Tarnwell TW-3: the exit waits for %s (%lld.%lld s so far), at most "
                                         "until its patience runs out, then leaves it to the process's end\n",
                                         work_, ms / 1000, ms % 1000 / 100);
        if (length > 0)
            (void)!write(STDERR_FILENO, line,
                         static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1);
    }

    // Under the lock. Once the helper has stopped, work runs where it is asked for, even while its thread is
    // still there: exit may be joining it, and must not find it at a task handed in since. A thread that
    // ended on its own let go of its handle: another is started.
    bool start()
    {
        if (stopping_)
            return false;
        if (thread_.joinable() && !ended_)
            return true;
        ended_ = false;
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

    // The thread ends as soon as it has nothing to do and no holder: a host that closed every instance, or
    // only scanned the plug-in, keeps no thread of ours.
    void serve()
    {
        // Named, so that a line of ours or a tool listing the host's threads tells which helper it is.
        name_this_thread(name_);
        std::unique_lock<std::mutex> guard(lock_);
        for (;;)
        {
            if (!tasks_.empty())
            {
                std::packaged_task<void()> task = std::move(tasks_.front());
                tasks_.pop_front();
                work(guard, task);
            }
            else if (trimWanted_ && !stopping_ && std::chrono::steady_clock::now() >= trimAt_)
            {
                trimWanted_ = false;
                work(guard, trim_heap);
            }
            else if (trimWanted_ && !stopping_)
                wake_.wait_until(guard, trimAt_);
            else if (holders_ > 0 && !stopping_)
                wake_.wait(guard);
            else
            {
                // Ending on its own, the thread is waited for by nobody; at exit `stop` waits for it.
                ended_ = true;
                if (!stopping_)
                    thread_.detach();
                return;
            }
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
    }

    const bool workMayBeDropped_;
    const char* const work_;
    const char* const name_;
    std::mutex lock_;
    std::condition_variable wake_;
    using Tasks = std::list<std::packaged_task<void()>>;
    static_assert(std::is_nothrow_default_constructible_v<Tasks>);
    Tasks tasks_;
    bool stopping_ = false;
    // The thread is at a task, outside the lock.
    bool working_ = false;
    // The thread has returned, or is about to, with nothing left to do.
    bool ended_ = false;
    int holders_ = 0;
    bool trimWanted_ = false;
    std::chrono::steady_clock::time_point trimAt_;
    std::thread thread_;
};

enum HelperKind
{
    scriptStateWork,
    editorWork,
    fontWork,
    helperKinds,
};

// Made at their first use and never destroyed: an instance may be made or closed on a host's thread while
// another ends the process. The exit handler and the fork hook, registered as the library loads, may run
// before any initialiser of this file: they reach the helpers only through these slots, which exist before
// anything runs, and pass over one not made yet. The library is never unloaded, and exit stops their threads
// (stop_helpers_at_exit).
MADE_BEFORE_LOAD std::atomic<HelperThread*> helperSlots[helperKinds] = {};
// Set as exit stops the helpers: one made after that is stopped as it is made.
MADE_BEFORE_LOAD std::atomic<bool> helpersStopped{false};

// Published without a lock: a fork while another thread makes one leaves no guard held in the child.
HelperThread& helper(HelperKind kind)
{
    std::atomic<HelperThread*>& slot = helperSlots[kind];
    if (HelperThread* const made = slot.load(std::memory_order_acquire))
        return *made;
    // What each helper does, as an exit waiting on it names it.
    static constexpr const char* work[helperKinds] = {
        "the script-state helper's start of a script",
        "the editor helper's stop of the window system",
        "the font helper's scan of the installed fonts",
    };
    static constexpr const char* name[helperKinds] = {"tw3 scripts", "tw3 editor work", "tw3 fonts"};
    auto* const fresh = new HelperThread(kind != scriptStateWork, work[kind], name[kind]);
    HelperThread* first = nullptr;
    if (slot.compare_exchange_strong(first, fresh))
    {
        if (helpersStopped.load())
            fresh->stop(kind != scriptStateWork, exit_patience_ends());
        return kept_for_the_process(fresh);
    }
    delete fresh;
    return *first;
}

// Exit waits for the editors' helpers to finish a task under way no longer than its patience, which JUCE's
// end at exit shares: an exit beside a stalled font scan takes that long in all.
void stop_helpers()
{
    const auto patience = exit_patience_ends();
    helpersStopped.store(true);
    for (const HelperKind kind : {fontWork, editorWork, scriptStateWork})
        if (HelperThread* const made = helperSlots[kind].load())
            made->stop(kind != scriptStateWork, patience);
}

// The fork holds none of them: the child drops all that they hold, so a fork never waits for a thread that
// was preempted while it held a helper's lock.
void start_helpers_afresh()
{
    for (std::atomic<HelperThread*>& slot : helperSlots)
        if (HelperThread* const made = slot.load(std::memory_order_acquire))
            made->startAfreshInChild();
}

constexpr ForkHooks helperForkHooks{nullptr, nullptr, start_helpers_afresh};
[[maybe_unused]] const bool helpersHeldAcrossFork = (hold_across_fork(helperForkHooks), true);
} // namespace

void stop_helpers_at_exit()
{
    // A plain atomic, not a function's static: a fork may come while another thread registers.
    static std::atomic<bool> registered{false};
    if (!registered.exchange(true))
        std::atexit(stop_helpers);
}

void stop_helpers_at_exit_from_load()
{
    std::atexit(stop_helpers);
}

std::future<void> run_on_script_state_helper(std::function<void()> work)
{
    return helper(scriptStateWork).run(std::move(work));
}

std::future<void> run_on_editor_helper(std::function<void()> work)
{
    return helper(editorWork).run(std::move(work));
}

std::future<void> run_on_font_helper(std::function<void()> work)
{
    return helper(fontWork).run(std::move(work));
}

void trim_heap_on_script_state_helper()
{
    helper(scriptStateWork).trimSoon();
}

void hold_script_state_helper()
{
    helper(scriptStateWork).hold();
}

void let_go_of_script_state_helper()
{
    helper(scriptStateWork).letGo();
}
