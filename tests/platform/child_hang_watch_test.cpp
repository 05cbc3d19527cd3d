// The tests' watch over a child process tells a hang by the child's progress, not by the time it takes: a
// child whose main thread waits for ever, spins for ever, or (where the watch limits its sleeps) polls for
// ever, hangs, and one that goes on slowly, as on a machine busy with other work, for longer than the watch's
// bound, runs to its end.
#include <gtest/gtest.h>

#include "bounded_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace
{
// Forks a child that runs `body` and then ends with status 0.
template <typename Body> pid_t fork_child(Body body)
{
    const pid_t child = fork();
    if (child == 0)
    {
        body();
        _exit(0);
    }
    return child;
}

// Asks the watch until the child ends or the watch says it hangs; what the watch said (empty when the child
// ended first, with its status in `status`). A child still running then is killed.
std::string watch_until_end(pid_t child, ChildHangWatch& watch, int& status)
{
    for (;;)
    {
        if (waitpid(child, &status, WNOHANG) == child)
            return {};
        if (std::string hang = watch.hang(); !hang.empty())
        {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return hang;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
} // namespace

TEST(ChildHangWatch, TellsAChildThatWaitsOrSpinsForEverFromOneThatIsSlow)
{
    const struct
    {
        const char* name;
        void (*body)();
        std::chrono::seconds still, most;
        long long mostWakes;
        const char* hang; // what the watch says, in part; null: the child runs to its end
    } cases[] = {
        {"waits for ever", [] { pause(); }, std::chrono::seconds(1), std::chrono::seconds(60), -1,
         "its main thread"},
        {"spins for ever",
         []
         {
             for (volatile unsigned k = 0;; k = k + 1)
             {
             }
         },
         std::chrono::seconds(60), std::chrono::seconds(1), -1, "processor time"},
        {"polls for ever",
         []
         {
             for (;;)
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
         },
         std::chrono::seconds(60), std::chrono::seconds(60), 200, "slept and woke"},
        // Runs a moment every 100 ms for 4 s: longer than the bound, with far less processor time than a tick
        // between two looks, and 40 sleeps.
        {"is slow",
         []
         {
             for (int k = 0; k < 40; ++k)
                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
         },
         std::chrono::seconds(2), std::chrono::seconds(2), 200, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("a child that ") + c.name);
        const pid_t child = fork_child(c.body);
        ASSERT_GT(child, 0);
        ChildHangWatch watch(child, c.still, c.most, c.mostWakes);
        int status = -1;
        const std::string hang = watch_until_end(child, watch, status);
        if (c.hang == nullptr)
        {
            EXPECT_EQ(hang, "");
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        else
            EXPECT_NE(hang.find(c.hang), std::string::npos) << hang;
    }
}
