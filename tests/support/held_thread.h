// A thread of the process held for good, as a thread stuck for ever would be: a signal handler of the test's
// that never returns, taken only while the thread sleeps in a wait on a condition variable, where it holds no
// lock (taken elsewhere, in the allocator say, it would hold up every other thread). x86-64 only: the handler
// tells the wait from the registers the signal interrupted.
#pragma once

#include <dirent.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace held_thread
{
// The thread the handler holds, once it holds it.
inline std::atomic<pid_t> held{0};

// Whether the signal came while its thread slept in a wait on a condition variable (glibc's futex wait on a
// bit set, with a time) rather than in a call that may hold a lock. The kernel ends such a wait with EINTR,
// the instruction pointer just past the system call and its operation still in its register.
inline bool interrupted_in_a_condition_wait([[maybe_unused]] const ucontext_t& context)
{
#if defined(__x86_64__)
    const greg_t* const registers = context.uc_mcontext.gregs;
    const auto* const after = reinterpret_cast<const unsigned char*>(registers[REG_RIP]);
    return after[-2] == 0x0f && after[-1] == 0x05 && registers[REG_RAX] == -EINTR &&
           (registers[REG_RSI] & ~(FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME)) == FUTEX_WAIT_BITSET;
#else
    return false;
#endif
}

// Holds its thread for good when the signal came in such a wait; otherwise the call goes on, and the test
// signals again.
inline void hold_for_ever(int, siginfo_t*, void* context)
{
    if (!interrupted_in_a_condition_wait(*static_cast<const ucontext_t*>(context)))
        return;
    held.store(static_cast<pid_t>(syscall(SYS_gettid)));
    for (;;)
        pause();
}

// The handler, for SIGUSR1 in the whole process.
inline void install()
{
    struct sigaction action = {};
    action.sa_sigaction = hold_for_ever;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
}

// Asks the handler to hold `thread` (after `install`): done once `held` names it.
inline void ask_to_hold(pid_t thread)
{
    syscall(SYS_tgkill, getpid(), thread, SIGUSR1);
}

// The id of the process's thread named `name` other than `besides` (two copies of a library each run a
// thread of the same name), 0 when there is none.
inline pid_t thread_named(const std::string& name, pid_t besides = 0)
{
    pid_t found = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (const dirent* task = tasks ? readdir(tasks) : nullptr)
    {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream file(std::string("/proc/self/task/") + task->d_name + "/comm");
        std::string comm;
        std::getline(file, comm);
        if (comm == name && std::atoi(task->d_name) != besides)
            found = static_cast<pid_t>(std::atoi(task->d_name));
    }
    if (tasks)
        closedir(tasks);
    return found;
}
} // namespace held_thread
