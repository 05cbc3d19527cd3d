// A process with threads that forks without exec: its child finds the locks held across the fork free, with
// what they guard whole, and a doze watch and an exit's patience of its own, and knows it is a child.
#include "platform/fork_hold.h"
#include "platform/threads.h"

#include <gtest/gtest.h>

#include "bounded_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace
{
// Empty when the child ran `body` and ended with status 0 within 10 s; else what became of it. A child that
// does not end in time is killed.
std::string run_in_child(const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    if (child < 0)
        return "fork failed";
    const BoundedChildEnd end = wait_for_child_within(child, std::chrono::seconds(10));
    if (!end.fault.empty() || end.status == 0)
        return end.fault;
    return "the child ended with status " + std::to_string(end.status);
}

// Two counts another thread keeps equal under the lock, which it holds most of the time.
struct GuardedPair
{
    ForkHeldMutex lock;
    long first = 0;
    long second = 0;
};

} // namespace

// A thread that holds the lock at the fork, halfway through a change: the child finds the lock free and the
// change either done or not begun.
TEST(ForkHold, AChildFindsALockAnotherThreadHeldFreeAndWhatItGuardsWhole)
{
    GuardedPair pair;
    std::atomic<bool> stop{false};
    std::thread changer(
        [&]
        {
            while (!stop)
            {
                const std::lock_guard<std::mutex> hold(pair.lock);
                ++pair.first;
                for (volatile int spin = 0; spin < 2000; ++spin)
                {
                }
                ++pair.second;
            }
        });
    // Not in the changer's first moments: a thread still starting can hold the sanitizers' own locks.
    for (bool changed = false; !changed; std::this_thread::yield())
    {
        const std::lock_guard<std::mutex> hold(pair.lock);
        changed = pair.first > 0;
    }
    for (int round = 0; round < 20; ++round)
    {
        const std::string end = run_in_child(
            [&]
            {
                const std::lock_guard<std::mutex> hold(pair.lock);
                return pair.first == pair.second ? 0 : 1;
            });
        EXPECT_EQ(end, "") << "round " << round;
        if (!end.empty())
            break;
    }
    stop = true;
    changer.join();
}

// The parent's watch thread looks at its own sleepers only: the child's first sleeper starts a watch of its
// own, which finds it due and wakes it long before its own time is up, and leaving stops that watch.
TEST(ForkHold, AChildWhoseParentHadSleepersWatchesItsOwn)
{
    // The fork waits until the watch has looked at the parent's sleeper: a thread still starting at a fork
    // can hold the sanitizers' own thread list, which no fork hook of ours can take.
    std::atomic<int> looked{0};
    WatchedDoze parents(
        [&]
        {
            ++looked;
            return WatchedDoze::watch_period_ms;
        });
    parents.join();
    std::thread sleeper([&] { parents.doze(); });
    while (!parents.dozing() || looked.load() == 0)
        std::this_thread::yield();
    EXPECT_EQ(run_in_child(
                  []
                  {
                      std::atomic<int> asked{0};
                      WatchedDoze own([&] { return ++asked >= 3 ? 0u : WatchedDoze::watch_period_ms; });
                      own.join();
                      own.doze(0, 5000);
                      own.leave();
                      return asked.load() >= 3 ? 0 : 1;
                  }),
              "");
    parents.wake();
    sleeper.join();
}

// The child knows it is one, for what stayed with the parent (the window system); the parent does not.
TEST(ForkHold, OnlyTheChildKnowsItWasForked)
{
    ForkHeldMutex registered;
    EXPECT_FALSE(forked_from_parent());
    EXPECT_EQ(run_in_child([] { return forked_from_parent() ? 0 : 1; }), "");
    EXPECT_FALSE(forked_from_parent());
}

// The exit's patience is fixed once for the process, by the exit's first wait: a child forked after its
// parent fixed it (a host's exit handler that forks, say) fixes its own as its exit waits.
TEST(ForkHold, AChildFixesAnExitsPatienceOfItsOwn)
{
    // Fixed in a child of the test's, so that the test's own process keeps its patience unfixed.
    EXPECT_EQ(run_in_child(
                  []
                  {
                      const auto parents = exit_patience_ends();
                      if (exit_patience_ends() != parents)
                          return 1;
                      const std::string child = run_in_child(
                          []
                          {
                              const auto asked = std::chrono::steady_clock::now();
                              return exit_patience_ends() >= asked + exit_patience ? 0 : 1;
                          });
                      return child.empty() ? 0 : 2;
                  }),
              "");
}
