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

// One thread JUCE started.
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

void* run_foreign_thread(void* counted)
{
    ForeignThread& thread = *static_cast<ForeignThread*>(counted);
    thread.id.store(static_cast<pid_t>(gettid()));
    void* const result = thread.entry(thread.argument);
    thread.phase.store(unused, std::memory_order_release);
    return result;
}

// Marks the process's threads as left and, the first time, says which in one line.
void leave(pid_t id)
{
    if (threadLeft.exchange(true))
        return;
    char name[32] = "unnamed";
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", static_cast<int>(id));
    if (const int file = open(path, O_RDONLY | O_CLOEXEC); file >= 0)
    {
        const ssize_t read = ::read(file, name, sizeof name - 1);
        close(file);
        name[read > 0 ? read : 0] = '\0';
        name[std::strcspn(name, "\n")] = '\0';
    }
    char line[256];
    const int length = std::snprintf(line, sizeof line,
                                     "Tarnwell TW-3: the thread \"%s\" did not stop in time; it is left "
                                     "running, with all it uses, to the process's end\n",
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
        thread.phase.store(running, std::memory_order_release);
        const int failed = pthread_create(handle, attributes, run_foreign_thread, &thread);
        if (failed != 0)
            thread.phase.store(unused, std::memory_order_release);
        else
            thread.handle.store(*handle);
        return failed;
    }
    return pthread_create(handle, attributes, entry, argument);
}

// JUCE's calls of pthread_cancel come here, for a thread that did not stop within its owner's time: it is
// never cancelled, but left running.
extern "C" __attribute__((visibility("hidden"))) int tw3_leave_juce_thread(pthread_t handle)
{
    pid_t id = 0;
    for (ForeignThread& thread : foreignThreads)
        if (thread.phase.load(std::memory_order_acquire) == running && thread.handle.load() == handle)
            id = thread.id.load();
    leave(id);
    return 0;
}

bool foreign_threads_stop_by(void (*ask)(void* argument), std::chrono::steady_clock::time_point deadline)
{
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
        if (std::chrono::steady_clock::now() >= deadline)
        {
            leave(still->id.load());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool foreign_thread_left()
{
    return threadLeft.load();
}
