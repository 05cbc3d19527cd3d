// A host forks children that exec at once (a scanner's worker, a desktop query, JUCE's own) while the
// plug-in's threads allocate: its helpers start script states, prepare the editors and free what closed
// instances leave. A child of a threaded process may run only what is safe there until it execs: an
// allocator's lock another thread held at the fork stays held in the child for ever. Run under
// AddressSanitizer, whose allocator takes no part in a fork, a child-side hook of ours that allocated would
// leave some of these children spinning on such a lock. Every child must reach its exec, and none, the
// children JUCE's start forks on our helper among them, runs anything of ours that allocates or locks before
// it does.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "bounded_child.h"
#include "child_start_probe.h"
#include "condition_bound.h"
#include "plugin_fixture.h"

namespace plugin_fork_exec
{
constexpr int execRounds = 200;
constexpr int32_t execBlock = 256;

class PluginForkExec : public PluginWithTestScripts
{
};

TEST_F(PluginForkExec, EveryChildForkedWhileOurThreadsAllocateReachesItsExec)
{
    // Made before any fork: the child calls nothing but exec and _exit.
    char program[] = "/bin/true";
    char* const arguments[] = {program, nullptr};

    std::atomic<bool> stop{false};
    std::atomic<long> made{0};
    ASSERT_TRUE(child_start_probe::ready());
    // The engine is loaded: its hooks are registered.
    child_start_probe::read_after_ours();
    const unsigned childrenBefore = child_start_probe::children_so_far();
    // Instances made, played and closed one after another: each construction has the helpers start script
    // states and prepare the editors, and each close leaves its freeing and a trim to a helper. The host asks
    // for the editor's size, for which the helper starts JUCE, whose start forks its own children.
    std::thread churning(
        [&]
        {
            StereoBuffer out(execBlock);
            while (!stop.load())
            {
                std::unique_ptr<HostedPlugin> plugin = start();
                if (!plugin)
                    continue;
                plugin->editGetRect();
                plugin->sendMidi({{0, 0x90, 60, 100}});
                for (int k = 0; k < 4; ++k)
                    plugin->processReplacing(nullptr, out.pointers(), execBlock);
                ++made;
            }
        });
    if (!step_until([&] { return made.load() >= 2; },
                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }))
    {
        stop = true;
        churning.join();
        FAIL() << "no instance was made";
    }

    int reachedExec = 0;
    std::string faults;
    for (int round = 0; round < execRounds; ++round)
    {
        const pid_t child = fork();
        if (child == 0)
        {
            execv(program, arguments);
            _exit(127);
        }
        if (child < 0)
        {
            faults += "round " + std::to_string(round) + ": fork failed\n";
            break;
        }
        const BoundedChildEnd end =
            wait_for_child_within(child, std::chrono::seconds(static_cast<int>(conditionBoundSeconds)));
        if (end.fault.empty() && end.status == 0)
            ++reachedExec;
        else
            faults += "round " + std::to_string(round) + ": " +
                      (end.fault.empty() ? "status " + std::to_string(end.status) : end.fault) + "\n";
    }
    stop = true;
    churning.join();
    EXPECT_EQ(faults, "");
    EXPECT_EQ(reachedExec, execRounds);
    unsigned looked = 0;
    EXPECT_EQ(child_start_probe::children_that_allocated_or_locked(childrenBefore, looked), "");
    EXPECT_GE(looked, static_cast<unsigned>(execRounds));
    std::printf("%d of %d children reached their exec while %ld instances were made beside them\n",
                reachedExec, execRounds, made.load());
}
} // namespace plugin_fork_exec
