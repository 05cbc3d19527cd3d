#include "platform/foreign_threads.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/kept.h"

namespace
{
enum Phase : int
{
    unused,
    claimed, // its entry and argument being written
    running, // from its start until its entry function has returned
};

// One thread JUCE started. Its entry and argument are written before it starts; its handle and id by the
// thread itself, first thing, and taken back before its slot is given up: a slot never names a thread that
// has ended, nor another start's.
struct ForeignThread
{
    std::atomic<int> phase{unused};
    void* (*entry)(void*) = nullptr;
    void* argument = nullptr;
    std::atomic<pid_t> id{0};
    std::atomic<pthread_t> handle{0};
};

// JUCE runs one thread here (its timers'); a thread past these is started uncounted, and stops as JUCE
// stops it.
constexpr int mostForeignThreads = 16;
// Reached by a thread JUCE starts while the library still loads, and by one left running as the process ends.
MADE_BEFORE_LOAD ForeignThread foreignThreads[mostForeignThreads];
MADE_BEFORE_LOAD std::atomic<bool> threadLeft{false};
MADE_BEFORE_LOAD std::atomic<void (*)(void*, char*, std::size_t)> namer{nullptr};

void* run_foreign_thread(void* counted)
{
    ForeignThread& thread = *static_cast<ForeignThread*>(counted);
    thread.handle.store(pthread_self());
    thread.id.store(static_cast<pid_t>(gettid()));
    void* const result = thread.entry(thread.argument);
    thread.id.store(0);
    thread.handle.store(0);
    thread.phase.store(unused, std::memory_order_release);
    return result;
}

// The name of a thread left running, into `name` (`size` bytes): the one its owner gave it, read from its
// counted slot; else the system's, asked of its handle or its id (a thread past the counted ones). Nothing
// here allocates.
void name_of(const ForeignThread* counted, pthread_t handle, char* name, std::size_t size)
{
    name[0] = '\0';
    if (const auto named = namer.load(); counted != nullptr && named != nullptr)
        named(counted->argument, name, size);
    if (name[0] == '\0' && handle != 0 && pthread_getname_np(handle, name, size) != 0)
        name[0] = '\0';
    if (name[0] == '\0' && counted != nullptr)
        if (const pid_t id = counted->id.load(); id != 0)
        {
            char path[64];
            std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", static_cast<int>(id));
            if (const int file = open(path, O_RDONLY | O_CLOEXEC); file >= 0)
            {
                const ssize_t read = ::read(file, name, size - 1);
                close(file);
                name[read > 0 ? read : 0] = '\0';
                name[std::strcspn(name, "\n")] = '\0';
            }
        }
    if (name[0] == '\0')
        std::snprintf(name, size, "unnamed");
}

// Marks the process's threads as left and, the first time, says which in one line: with `waitedMs` >= 0, as
// what an exit waited that long for.
void leave(const ForeignThread* counted, pthread_t handle, long long waitedMs = -1)
{
    if (threadLeft.exchange(true))
        return;
    char name[64];
    name_of(counted, handle, name, sizeof name);
    char line[320];
    // Tenths of a second as whole numbers: the line reads the same in every locale.
    const int length =
        waitedMs >= 0
            ? std::snprintf(line, sizeof line,
                            "Tarnwell TW-3: the exit waited %lld.%lld s for the thread \"%s\", which did not stop "
                            "in time; it is left running, with all it uses, to the process's end\n",
                            waitedMs / 1000, waitedMs % 1000 / 100, name)
            : std::snprintf(line, sizeof line,
                            "Tarnwell TW-3: the thread \"%s\" did not stop in time; it is left running, with all "
                            "it uses, to the process's end\n",
                            name);
    if (length > 0)
        (void)!write(STDERR_FILENO, line,
                     static_cast<size_t>(length) < sizeof line ? length : sizeof line - 1);
}
} // namespace

// JUCE's calls of pthread_create come here: the thread is counted while its entry function runs.
extern "C" __attribute__((visibility("hidden"))) int tw3_start_juce_thread(pthread_t* handle,
                                                                           const pthread_attr_t* attributes,
                                                                           void* (*entry)(void*),
                                                                           void* argument)
{
    for (ForeignThread& thread : foreignThreads)
    {
        int free = unused;
        if (!thread.phase.compare_exchange_strong(free, claimed, std::memory_order_acquire))
            continue;
        thread.entry = entry;
        thread.argument = argument;
        thread.id.store(0);
        thread.handle.store(0);
        thread.phase.store(running, std::memory_order_release);
        const int failed = pthread_create(handle, attributes, run_foreign_thread, &thread);
        if (failed != 0)
            thread.phase.store(unused, std::memory_order_release);
        return failed;
    }
    return pthread_create(handle, attributes, entry, argument);
}

// JUCE's calls of pthread_cancel come here, for a thread that did not stop within its owner's time: it is
// never cancelled, but left running. JUCE's handle names it: the slot whose thread said it is that one, or,
// for a thread past the counted ones, the handle itself.
extern "C" __attribute__((visibility("hidden"))) int tw3_leave_juce_thread(pthread_t handle)
{
    const ForeignThread* counted = nullptr;
    for (const ForeignThread& thread : foreignThreads)
        if (thread.phase.load(std::memory_order_acquire) == running && thread.handle.load() == handle)
            counted = &thread;
    leave(counted, handle);
    return 0;
}

void foreign_threads_named_by(void (*name)(void* argument, char* text, std::size_t size))
{
    namer.store(name);
}

bool foreign_threads_stop_by(void (*ask)(void* argument), std::chrono::steady_clock::time_point deadline,
                             bool forExit)
{
    const auto began = std::chrono::steady_clock::now();
    for (ForeignThread& thread : foreignThreads)
        if (thread.phase.load(std::memory_order_acquire) == running)
            ask(thread.argument);
    for (;;)
    {
        const ForeignThread* still = nullptr;
        for (const ForeignThread& thread : foreignThreads)
            if (thread.phase.load(std::memory_order_acquire) == running)
                still = &thread;
        if (still == nullptr)
            return true;
        // Polled rather than waited for with a timed wake, whose clock ThreadSanitizer does not follow.
        if (const auto now = std::chrono::steady_clock::now(); now >= deadline)
        {
            leave(still, still->handle.load(),
                  forExit ? std::chrono::duration_cast<std::chrono::milliseconds>(now - began).count() : -1);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool foreign_thread_left()
{
    return threadLeft.load();
}
