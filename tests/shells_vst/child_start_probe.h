// What each child forked in the test's process ran between the fork and its first call of ours, whoever
// forked it (JUCE's start forks children that exec, to ask the desktop's settings): the real-time probe is
// armed by a child hook registered as the process starts, before the plug-in is loaded, which glibc runs
// first in the child, and read by one registered once the plug-in's are, which it runs last. Only the
// plug-in's child hooks lie between. Each child writes its figures where the parent reads them.
#pragma once

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "realtime_probe.h"

namespace child_start_probe
{
struct ChildStart
{
    pid_t child;
    unsigned allocations;
    unsigned locks;
};

struct ChildStarts
{
    static constexpr unsigned most = 4096;
    std::atomic<unsigned> count;
    ChildStart starts[most];
};

inline ChildStarts* const starts = static_cast<ChildStarts*>(
    mmap(nullptr, sizeof(ChildStarts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
inline RealtimeProbe probe;

[[maybe_unused]] inline const bool armedFirst = pthread_atfork(nullptr, nullptr, [] { probe.start(); }) == 0;

inline bool ready()
{
    return starts != MAP_FAILED && RealtimeProbe::countsAllocations();
}

// Once the plug-in's engine is loaded, which registers its hooks.
inline void read_after_ours()
{
    static const bool registered =
        pthread_atfork(nullptr, nullptr,
                       []
                       {
                           probe.stop();
                           const unsigned k = starts->count.fetch_add(1);
                           if (k < ChildStarts::most)
                               starts->starts[k] = {getpid(), static_cast<unsigned>(probe.allocations()),
                                                    static_cast<unsigned>(probe.locks())};
                       }) == 0;
    (void)registered;
}

inline unsigned children_so_far()
{
    return starts->count.load();
}

// The children since `from` that allocated or locked before their first call of ours, one line each, and how
// many were looked at.
inline std::string children_that_allocated_or_locked(unsigned from, unsigned& looked)
{
    const unsigned to = std::min(starts->count.load(), ChildStarts::most);
    std::string faults;
    looked = 0;
    for (unsigned k = from; k < to; ++k, ++looked)
    {
        const ChildStart& start = starts->starts[k];
        if (start.allocations != 0 || start.locks != 0)
            faults += "child " + std::to_string(start.child) + ": " + std::to_string(start.allocations) +
                      " allocations, " + std::to_string(start.locks) + " locks\n";
    }
    return faults;
}
} // namespace child_start_probe
