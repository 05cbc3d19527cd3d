#include "platform/threads.h"

#include "platform/fork_hold.h"
#include "platform/kept.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <locale.h>
#include <new>
#include <pthread.h>
#include <string>
#include <system_error>
#include <type_traits>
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

// The exit's patience as every copy of the library exports it. The name carries the record's layout: a copy
// whose record is laid out otherwise exports it under another name, and the two keep a patience each.
struct ExitPatienceRecord
{
    char tag[32];
    // The steady clock's count at which the patience runs out; 0 until the exit's first waiter fixes it.
    std::atomic<std::chrono::steady_clock::rep> ends;
};
static_assert(std::is_standard_layout_v<ExitPatienceRecord>);

// Made before anything runs: an exit during the load may already wait on it.
extern "C"
{
    MADE_BEFORE_LOAD __attribute__((visibility("default")))
    ExitPatienceRecord tw3_exit_patience_v1 = {"Tarnwell TW-3 exit patience", 0};
}

namespace
{
constexpr char patienceRecordName[] = "tw3_exit_patience_v1";

// The record this copy fixes and reads: its own, or the one it shares with a copy loaded before it.
MADE_BEFORE_LOAD std::atomic<ExitPatienceRecord*> processPatience{&tw3_exit_patience_v1};

// Whether `record`, found under the record's name in the object loaded from `file`, is that object's own and
// one of ours: an object of the record's size, bearing the tag ours bears.
bool our_patience_record(const ExitPatienceRecord* record, const char* file)
{
    Dl_info info{};
    void* found = nullptr;
    if (dladdr1(record, &info, &found, RTLD_DL_SYMENT) == 0 || found == nullptr ||
        info.dli_fname == nullptr || std::strcmp(info.dli_fname, file) != 0)
        return false;
    const auto* const entry = static_cast<const ElfW(Sym)*>(found);
    return ELF64_ST_TYPE(entry->st_info) == STT_OBJECT && entry->st_size == sizeof(ExitPatienceRecord) &&
           std::memcmp(record->tag, tw3_exit_patience_v1.tag, sizeof record->tag) == 0;
}

// The files of the objects loaded before the one that holds `ours`, in the order they were loaded. The
// program and the kernel's own object, which have no file of their own, are not copies of the library.
struct LoadedBefore
{
    const void* ours;
    std::vector<std::string> files;
};

int note_loaded_before(dl_phdr_info* object, size_t, void* argument)
{
    LoadedBefore& loaded = *static_cast<LoadedBefore*>(argument);
    const auto ours = reinterpret_cast<uintptr_t>(loaded.ours);
    for (int k = 0; k < object->dlpi_phnum; ++k)
    {
        const ElfW(Phdr)& segment = object->dlpi_phdr[k];
        const uintptr_t start = object->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && ours >= start && ours < start + segment.p_memsz)
            return 1;
    }
    if (object->dlpi_name != nullptr && object->dlpi_name[0] == '/')
        loaded.files.emplace_back(object->dlpi_name);
    return 0;
}

// In a child of a fork the parent's exit, begun or not, is not the child's.
void patience_afresh_in_child()
{
    processPatience.load()->ends.store(0);
}

constexpr ForkHooks patienceForkHooks{nullptr, nullptr, patience_afresh_in_child};
[[maybe_unused]] const bool patienceAfreshAtFork = (hold_across_fork(patienceForkHooks), true);
} // namespace

void share_exit_patience_with_earlier_copies()
{
    LoadedBefore loaded{&tw3_exit_patience_v1, {}};
    dl_iterate_phdr(note_loaded_before, &loaded);
    for (const std::string& file : loaded.files)
    {
        void* const object = dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (object == nullptr)
            continue;
        auto* const record = static_cast<ExitPatienceRecord*>(dlsym(object, patienceRecordName));
        // The copy whose record is shared stays loaded for the process, as this one does.
        const bool shared = record != nullptr && our_patience_record(record, file.c_str()) &&
                            dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
        dlclose(object);
        if (shared)
        {
            processPatience.store(record);
            break;
        }
    }
    // The names looked up in vain leave no error for the host's next question of the loader.
    dlerror();
}

std::chrono::steady_clock::time_point exit_patience_ends()
{
    // A plain atomic made before the load, not a function's static: a fork may come while another thread
    // sets it.
    std::atomic<std::chrono::steady_clock::rep>& ends = processPatience.load()->ends;
    std::chrono::steady_clock::rep expected = 0;
    const auto proposed = (std::chrono::steady_clock::now() + exit_patience).time_since_epoch().count();
    if (ends.compare_exchange_strong(expected, proposed))
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(proposed));
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(expected));
}

namespace
{
// Read by the destructors an exit runs, which may come before any initialiser of this file.
MADE_BEFORE_LOAD std::atomic<bool> staticsLeft{false};
} // namespace

void leave_statics_to_the_process_end()
{
    staticsLeft.store(true);
}

bool statics_left_to_the_process_end()
{
    return staticsLeft.load();
}

bool join_by(std::thread& thread, std::chrono::steady_clock::time_point deadline)
{
    // The join's own clock is the wall clock: the time left is carried over to it.
    const auto left =
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0));
    const auto until = std::chrono::duration_cast<std::chrono::nanoseconds>(
        (std::chrono::system_clock::now() + left).time_since_epoch());
    timespec at{};
    at.tv_sec = static_cast<time_t>(until.count() / 1000000000);
    at.tv_nsec = static_cast<long>(until.count() % 1000000000);
    if (pthread_timedjoin_np(thread.native_handle(), nullptr, &at) != 0)
        return false;
    // Joined: the handle names no thread any more, and must be neither joined nor detached again.
    new (&thread) std::thread();
    return true;
}

void sleep_ms(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void name_this_thread(const char* name)
{
    char kept[16] = {};
    std::strncpy(kept, name, sizeof(kept) - 1);
    pthread_setname_np(pthread_self(), kept);
}

// The process's one watch thread over the dozing sleepers. It is started by the first sleeper to join and
// stopped by the last to leave, so no thread of it outlives the code that joined (a plug-in library that
// the host unloads).
class DozeWatch
{
public:
    using Clock = std::chrono::steady_clock;

    // Never destroyed: a sleeper of an instance that a host leaves open at exit still dozes, and asks the
    // watch, while the process destroys its static objects. The last sleeper's leave frees all it holds.
    static DozeWatch& instance()
    {
        alignas(DozeWatch) static unsigned char storage[sizeof(DozeWatch)];
        static DozeWatch* const watch = new (storage) DozeWatch();
        return *watch;
    }

    // Published before its fork hook is registered: the hook reaches it through this alone, never through
    // `instance`, whose guard a thread of the parent's may have held at the fork.
    DozeWatch()
    {
        made_.store(this, std::memory_order_release);
        hold_across_fork(forkHooks);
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
            // Nothing is left behind in a library unloaded next.
            if (last)
                std::vector<WatchedDoze*>().swap(sleepers_);
        }
        changed_.notify_all();
        if (last && thread_.joinable())
            thread_.join();
    }

    // A sleeper began to doze and wants a look within `firstLookMs`: the watch, which looks at every dozing
    // sleeper whenever it wakes, is woken for it only when it would otherwise look later than that.
    void dozes(WatchedDoze* sleeper, unsigned firstLookMs)
    {
        bool sooner = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sleeper->dozing_.store(true, std::memory_order_release);
            sooner = Clock::now() + std::chrono::milliseconds(firstLookMs) < nextLook_;
            newDozer_ = newDozer_ || sooner;
        }
        if (sooner)
            changed_.notify_all();
    }

    // A sleeper whose own time is up: not looked at from here on.
    void stopsDozing(WatchedDoze* sleeper)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sleeper->dozing_.store(false, std::memory_order_release);
    }

private:
    // The sleepers are the parent's, and so is the thread, whose start or stop may have been under way: the
    // child's first sleeper starts a watch of its own. The fork takes none of the watch's locks, so that it
    // never waits for a preempted holder: the locks and the list are made anew over whatever a thread of the
    // parent's left half done under them, and the parent's list is left unfreed.
    static void startAfreshInChild()
    {
        DozeWatch* const made = made_.load(std::memory_order_acquire);
        if (made == nullptr)
            return;
        DozeWatch& watch = *made;
        remake_in_child(watch.lifeMutex_);
        remake_in_child(watch.mutex_);
        remake_in_child(watch.changed_);
        forget_in_child(watch.thread_);
        new (&watch.sleepers_) std::vector<WatchedDoze*>();
        watch.nextLook_ = Clock::time_point::max();
        watch.stop_ = false;
        watch.newDozer_ = false;
    }

    static constexpr ForkHooks forkHooks{nullptr, nullptr, startAfreshInChild};
    MADE_BEFORE_LOAD static inline std::atomic<DozeWatch*> made_{nullptr};

    bool anyDozing() const
    {
        for (const WatchedDoze* sleeper : sleepers_)
            if (sleeper->dozing())
                return true;
        return false;
    }

    void run()
    {
        name_this_thread("tw3 doze watch");
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_)
        {
            if (!anyDozing())
            {
                nextLook_ = Clock::time_point::max();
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
            // A sleeper woken here that dozes again within this wait needs no wake-up of the watch of its
            // own.
            nextLook_ = Clock::now() + std::chrono::milliseconds(next);
            if (next <= WatchedDoze::watch_period_ms)
            {
                // A plain sleep wakes more cheaply than a timed wait; a stop waits for it at most one period.
                lock.unlock();
                sleep_ms(WatchedDoze::watch_period_ms);
                lock.lock();
            }
            else
                changed_.wait_until(lock, nextLook_, [this] { return stop_ || newDozer_; });
        }
    }

    std::mutex lifeMutex_; // orders the thread's start and stop
    std::mutex mutex_;     // the sleepers, the next look and the stop flag
    std::condition_variable changed_;
    std::vector<WatchedDoze*> sleepers_;
    // When the watch looks next; the end of time while it waits for a sleeper to doze.
    Clock::time_point nextLook_ = Clock::time_point::max();
    bool stop_ = false;
    bool newDozer_ = false;
    std::thread thread_;
};

namespace
{
// Made as the library loads: a fork while another thread made it at first use would leave the child waiting
// for ever at its guard.
[[maybe_unused]] DozeWatch& dozeWatchAtLoad = DozeWatch::instance();
} // namespace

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

void WatchedDoze::doze(unsigned firstLookMs, unsigned longestMs)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (wakePending_)
        {
            wakePending_ = false;
            return;
        }
    }
    DozeWatch::instance().dozes(this, firstLookMs);
    std::unique_lock<std::mutex> lock(mutex_);
    const auto woken = [this] { return wakePending_; };
    if (longestMs == forever_ms)
        woken_.wait(lock, woken);
    else if (!woken_.wait_for(lock, std::chrono::milliseconds(longestMs), woken))
    {
        // Taken out of the watch first, so that no look runs once the sleeper is awake.
        lock.unlock();
        DozeWatch::instance().stopsDozing(this);
        lock.lock();
    }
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
