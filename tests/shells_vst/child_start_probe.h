// What each child forked in the test's process ran between the fork and its first call of ours, and, for a
// child that execs, between that and its exec, whoever forked it (JUCE's start forks children that exec where
// the display does not tell it the desktop's settings): the real-time probe is armed by a child hook
// registered as the process starts, before the plug-in is loaded, which glibc runs first in the child, read
// by one registered once the plug-in's are, which it runs last (only the plug-in's child hooks lie between),
// armed again there and read again as the child execs (exec_watch.h). Each child writes its figures where
// the parent reads them. An engine the loader binds to its own symbols calls the C library's exec and
// allocator, not the test program's: its children (JUCE's, on a display that does not give JUCE the
// desktop's settings) are counted here but read only to the last hook; the tests' displays give them, so
// that JUCE forks none there (FrameworkProcess in tests/ui).
#pragma once

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "exec_watch.h"
#include "realtime_probe.h"

namespace child_start_probe
{
struct ChildStart
{
    pid_t child;
    unsigned allocations;
    unsigned locks;
    // From the last hook to the exec, for a child that has execed.
    bool execed;
    unsigned allocationsToExec;
    unsigned locksToExec;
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

// This process's own entry, in a child that has one.
inline ChildStart* ownStart = nullptr;

// Once the plug-in's engine is loaded, which registers its hooks.
inline void read_after_ours()
{
    static const bool registered =
        pthread_atfork(nullptr, nullptr,
                       []
                       {
                           probe.stop();
                           ownStart = nullptr;
                           const unsigned k = starts->count.fetch_add(1);
                           if (k < ChildStarts::most)
                           {
                               starts->starts[k] = {getpid(),
                                                    static_cast<unsigned>(probe.allocations()),
                                                    static_cast<unsigned>(probe.locks()),
                                                    false,
                                                    0,
                                                    0};
                               ownStart = &starts->starts[k];
                           }
                           probe.start();
                       }) == 0;
    (void)registered;
    watch_execs(
        []
        {
            // Only a child whose entry is its own: the test's process itself, or a grandchild, has none.
            ChildStart* start = ownStart;
            if (start == nullptr || start->child != getpid())
                return;
            probe.stop();
            start->allocationsToExec = static_cast<unsigned>(probe.allocations());
            start->locksToExec = static_cast<unsigned>(probe.locks());
            start->execed = true;
        });
}

inline unsigned children_so_far()
{
    return starts->count.load();
}

// The children since `from` that allocated or locked before their first call of ours, or before their exec,
// one line each, and how many were looked at.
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
                      " allocations, " + std::to_string(start.locks) + " locks before our first call\n";
        if (start.execed && (start.allocationsToExec != 0 || start.locksToExec != 0))
            faults += "child " + std::to_string(start.child) + ": " +
                      std::to_string(start.allocationsToExec) + " allocations, " +
                      std::to_string(start.locksToExec) + " locks before its exec\n";
    }
    return faults;
}
} // namespace child_start_probe
