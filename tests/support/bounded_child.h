// Waiting for a forked child for a bounded time: a child that hangs (on a lock its parent's threads held at
// the fork, say) is killed and told of, rather than holding up the test.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

// A child that hangs shows where: every thread's stack, by gdb where it can attach, on standard error.
inline void print_hung_child_stacks(pid_t child)
{
    const std::string command = "command -v gdb >/dev/null && gdb -p " + std::to_string(child) +
                                " -batch -nx -ex 'thread apply all bt' >&2 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "no stacks of the hung child %d: no gdb, or it could not attach\n",
                     static_cast<int>(child));
}

// How a child ended: its exit status, or, in `fault`, why it has none.
struct BoundedChildEnd
{
    std::string fault;
    int status = -1;
};

inline BoundedChildEnd wait_for_child_within(pid_t child, std::chrono::seconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;)
    {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child)
            break;
        if (ended < 0)
            return {"the child could not be waited for"};
        if (std::chrono::steady_clock::now() >= end)
        {
            print_hung_child_stacks(child);
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return {"the child did not end within " + std::to_string(bound.count()) + " s"};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFSIGNALED(status))
        return {"the child ended by signal " + std::to_string(WTERMSIG(status))};
    return {"", WEXITSTATUS(status)};
}
