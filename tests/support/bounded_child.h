// Waiting for a forked child for a bounded time: a child that hangs (on a lock its parent's threads held at
// the fork, say) is killed and told of, rather than holding up the test.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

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
