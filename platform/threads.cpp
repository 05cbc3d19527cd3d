#include "platform/threads.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <system_error>
#include <vector>

#if defined(__GLIBC__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace
{
// glibc gives a thread that allocates an arena of its own and keeps the free top of that arena resident
// for good: malloc_trim() releases free chunks in every arena but trims only the main arena's top. Taking
// a block just under the smallest mmap threshold carves it from that top, so its pages can be given back
// here; freeing it returns the same, now empty, space to the arena.
void give_back_thread_heap()
{
#if defined(__GLIBC__)
    constexpr size_t blockBytes = 120 * 1024;
    char* block = static_cast<char*>(std::malloc(blockBytes));
    if (block == nullptr)
        return;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + page - 1) & ~(page - 1);
    const uintptr_t end = (start + blockBytes) & ~(page - 1);
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
    std::free(block);
#endif
}
} // namespace

std::thread thread_start(thread_function function, void* argument)
{
    return std::thread(
        [function, argument]
        {
            function(argument);
            give_back_thread_heap();
        });
}

std::future<void> run_aside(std::function<void()> work)
{
    const locale_t callers = uselocale(static_cast<locale_t>(nullptr));
    try
    {
        return std::async(std::launch::async,
                          [work, callers]
                          {
                              uselocale(callers);
                              work();
                          });
    }
    catch (const std::system_error&)
    {
        return std::async(std::launch::deferred, std::move(work));
    }
}

void sleep_ms(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The process's one watch thread over the dozing sleepers. It is started by the first sleeper to join and
// stopped by the last to leave, so no thread of it outlives the code that joined (a plug-in library that
// the host unloads).
class DozeWatch
{
public:
    static DozeWatch& instance()
    {
        static DozeWatch watch;
        return watch;
    }

    void join(WatchedDoze* sleeper)
    {
        std::lock_guard<std::mutex> life(lifeMutex_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sleepers_.push_back(sleeper);
        }
        if (!thread_.joinable())
        {
            stop_ = false;
            thread_ = std::thread([this] { run(); });
        }
    }

    void leave(WatchedDoze* sleeper)
    {
        std::lock_guard<std::mutex> life(lifeMutex_);
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t k = 0; k < sleepers_.size(); ++k)
                if (sleepers_[k] == sleeper)
                {
                    sleepers_.erase(sleepers_.begin() + static_cast<std::ptrdiff_t>(k));
                    break;
                }
            last = sleepers_.empty();
            stop_ = last;
        }
        changed_.notify_all();
        if (last && thread_.joinable())
            thread_.join();
    }

    // A sleeper began to doze: the watch looks at it at once when it was waiting longer than a period.
    void dozes(WatchedDoze* sleeper)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sleeper->dozing_.store(true, std::memory_order_release);
            newDozer_ = true;
        }
        changed_.notify_all();
    }

    ~DozeWatch()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    bool anyDozing() const
    {
        for (const WatchedDoze* sleeper : sleepers_)
            if (sleeper->dozing())
                return true;
        return false;
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_)
        {
            if (!anyDozing())
            {
                changed_.wait(lock, [this] { return stop_ || anyDozing(); });
                continue;
            }
            unsigned next = WatchedDoze::longest_look_ms;
            for (WatchedDoze* sleeper : sleepers_)
            {
                if (!sleeper->dozing())
                    continue;
                const unsigned wait = sleeper->look_();
                if (wait == 0)
                    sleeper->wake();
                else
                    next = std::min(next, std::max(wait, WatchedDoze::watch_period_ms));
            }
            newDozer_ = false;
            if (next <= WatchedDoze::watch_period_ms)
            {
                // A plain sleep wakes more cheaply than a timed wait; a stop waits for it at most one period.
                lock.unlock();
                sleep_ms(WatchedDoze::watch_period_ms);
                lock.lock();
            }
            else
                changed_.wait_for(lock, std::chrono::milliseconds(next),
                                  [this] { return stop_ || newDozer_; });
        }
    }

    std::mutex lifeMutex_; // orders the thread's start and stop
    std::mutex mutex_;     // the sleepers and the stop flag
    std::condition_variable changed_;
    std::vector<WatchedDoze*> sleepers_;
    bool stop_ = false;
    bool newDozer_ = false;
    std::thread thread_;
};

void WatchedDoze::join()
{
    if (joined_)
        return;
    joined_ = true;
    DozeWatch::instance().join(this);
}

void WatchedDoze::leave()
{
    if (!joined_)
        return;
    joined_ = false;
    DozeWatch::instance().leave(this);
}

void WatchedDoze::doze()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (wakePending_)
        {
            wakePending_ = false;
            return;
        }
    }
    DozeWatch::instance().dozes(this);
    std::unique_lock<std::mutex> lock(mutex_);
    woken_.wait(lock, [this] { return wakePending_; });
    wakePending_ = false;
    dozing_.store(false, std::memory_order_release);
}

void WatchedDoze::wake()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dozing_.store(false, std::memory_order_release);
        wakePending_ = true;
    }
    woken_.notify_one();
}
