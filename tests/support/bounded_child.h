// Waiting for a child process until it ends or hangs: a child that hangs (on a lock its parent's threads held
// at the fork, say) is killed and told of, rather than holding up the test. A hang is told by the child's
// progress, never by the time it takes: a machine busy with other work gives a child less of the processor,
// so that it takes many times longer, but still some of the processor within any few seconds, and no more of
// it in all than on a quiet machine.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <locale>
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

// The processor time all of a process's threads have had so far (user and system time, fields 14 and 15 of
// /proc/<pid>/stat), in clock ticks; -1 when it cannot be read.
inline long long processor_ticks_of(pid_t process)
{
    std::ifstream file("/proc/" + std::to_string(process) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name, field 2, is in parentheses and may hold spaces: the fields are counted after it.
    size_t at = text.rfind(')');
    if (at == std::string::npos)
        return -1;
    long long ticks = 0;
    for (int field = 3; field <= 15; ++field)
    {
        at = text.find(' ', at);
        if (at == std::string::npos)
            return -1;
        ++at;
        if (field >= 14)
            ticks += std::strtoll(text.c_str() + at, nullptr, 10);
    }
    return ticks;
}

// How long, in nanoseconds, a process's main thread has run so far (the first field of its
// /proc/<pid>/task/<pid>/schedstat): it changes whenever that thread has run at all, however briefly; -1 once
// it is gone.
inline long long main_thread_run_nanoseconds(pid_t process)
{
    std::ifstream file("/proc/" + std::to_string(process) + "/task/" + std::to_string(process) +
                       "/schedstat");
    file.imbue(std::locale::classic());
    long long ran = -1;
    file >> ran;
    return ran;
}

// How many times a process's main thread has gone to sleep and been woken (its voluntary context switches,
// in /proc/<pid>/task/<pid>/status); -1 once it is gone.
inline long long main_thread_wakes(pid_t process)
{
    std::ifstream file("/proc/" + std::to_string(process) + "/task/" + std::to_string(process) + "/status");
    file.imbue(std::locale::classic());
    const std::string field = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(file, line);)
        if (line.compare(0, field.size(), field) == 0)
            return std::strtoll(line.c_str() + field.size(), nullptr, 10);
    return -1;
}

// Tells a child that hangs from one that is only slow: it hangs when its main thread has not run for `still`
// (it waits for something that never comes; the child's other threads, a plug-in's workers and timers, may
// wake now and then all the same) or once it has had `most` of processor time in all (a thread spins for
// ever). A child whose main thread has no reason to sleep more than a few times hangs as well once that
// thread has slept and woken more than `mostWakes` times (it polls for ever in a loop of short sleeps, which
// takes too little of the processor for `most`); -1, the default, sets no such limit. Asked every few
// milliseconds while the child runs.
class ChildHangWatch
{
public:
    ChildHangWatch(pid_t child, std::chrono::seconds still, std::chrono::seconds most,
                   long long mostWakes = -1)
        : child_(child), still_(still), mostTicks_(most.count() * sysconf(_SC_CLK_TCK)),
          mostWakes_(mostWakes), lastRun_(std::chrono::steady_clock::now())
    {
    }

    // Empty while the child may still be making progress; else what shows it hangs.
    std::string hang()
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastLook_ < std::chrono::milliseconds(100))
            return {};
        lastLook_ = now;
        const long long ran = main_thread_run_nanoseconds(child_);
        if (ran != ran_)
        {
            ran_ = ran;
            lastRun_ = now;
        }
        const long long ticks = processor_ticks_of(child_);
        if (ticks >= mostTicks_)
            return "hung: still running after " + std::to_string(ticks / sysconf(_SC_CLK_TCK)) +
                   " s of processor time";
        if (now - lastRun_ >= still_)
            return "hung: its main thread did not run for " + std::to_string(still_.count()) + " s";
        if (const long long wakes = mostWakes_ >= 0 ? main_thread_wakes(child_) : -1; wakes > mostWakes_)
            return "hung: its main thread slept and woke " + std::to_string(wakes) + " times";
        return {};
    }

private:
    pid_t child_;
    std::chrono::seconds still_;
    long long mostTicks_;
    long long mostWakes_;
    long long ran_ = -1;
    std::chrono::steady_clock::time_point lastRun_;
    std::chrono::steady_clock::time_point lastLook_;
};

// How a child ended: its exit status, or, in `fault`, why it has none.
struct BoundedChildEnd
{
    std::string fault;
    int status = -1;
};

// Waits for `child` to end; one that hangs by `ChildHangWatch` with `bound` as both of its limits of time
// (none of its threads run for `bound`, or `bound` of processor time had), and `mostWakes` as its limit of
// sleeps, shows its stacks and is killed.
inline BoundedChildEnd wait_for_child_within(pid_t child, std::chrono::seconds bound,
                                             long long mostWakes = -1)
{
    ChildHangWatch watch(child, bound, bound, mostWakes);
    int status = 0;
    for (;;)
    {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child)
            break;
        if (ended < 0)
            return {"the child could not be waited for"};
        if (const std::string hang = watch.hang(); !hang.empty())
        {
            print_hung_child_stacks(child);
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return {"the child " + hang};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFSIGNALED(status))
        return {"the child ended by signal " + std::to_string(WTERMSIG(status))};
    return {"", WEXITSTATUS(status)};
}
