/*
 * Stands in front of the C library's exec functions and runs the check that was set, if there is
 * one, before passing the call on. The next definitions are looked up once at startup, and each
 * wrapper then calls through those pointers. The variants that take their arguments one by one
 * first gather them into an array and go on through the next execv, execvp or execve. The check
 * runs before the outcome is known, so an exec that fails has run it too.
 */
#include "exec_watch.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>

namespace
{
// Atomic because one thread may set the check while another is about to exec; null means that no
// check is set.
std::atomic<ExecWatch> watching{nullptr};

using Execve = int (*)(const char*, char* const[], char* const[]);
using Execv = int (*)(const char*, char* const[]);
using Fexecve = int (*)(int, char* const[], char* const[]);

// The next definitions after ours, looked up as the program starts, before any static object of the
// program can fork and exec: a child about to exec calls nothing that allocates or locks to find them.
Execve nextExecve = nullptr;
Execv nextExecv = nullptr;
Execv nextExecvp = nullptr;
Execve nextExecvpe = nullptr;
Fexecve nextFexecve = nullptr;

// 101 is the earliest priority open to programs, as those up to 100 are reserved for the
// implementation. RTLD_NEXT skips the definitions here, which a plain lookup could find and which
// would then call themselves without end.
__attribute__((constructor(101))) void find_the_next_execs()
{
    nextExecve = reinterpret_cast<Execve>(dlsym(RTLD_NEXT, "execve"));
    nextExecv = reinterpret_cast<Execv>(dlsym(RTLD_NEXT, "execv"));
    nextExecvp = reinterpret_cast<Execv>(dlsym(RTLD_NEXT, "execvp"));
    nextExecvpe = reinterpret_cast<Execve>(dlsym(RTLD_NEXT, "execvpe"));
    nextFexecve = reinterpret_cast<Fexecve>(dlsym(RTLD_NEXT, "fexecve"));
}

void before_exec()
{
    // Loaded once, so that the pointer tested is the one called even if another thread changes it
    // in between.
    if (const ExecWatch watch = watching.load(std::memory_order_acquire))
        watch();
}

// The arguments of an execl-style call, on the caller's stack, as glibc's own execl does.
#define TW3_COLLECT_ARGUMENTS(first, arguments)                                                              \
    std::size_t count = 1;                                                                                   \
    {                                                                                                        \
        va_list counting;                                                                                    \
        va_start(counting, first);                                                                           \
        while (va_arg(counting, const char*) != nullptr)                                                     \
            ++count;                                                                                         \
        va_end(counting);                                                                                    \
    }                                                                                                        \
    char* arguments[count + 1];                                                                              \
    arguments[0] = const_cast<char*>(first);                                                                 \
    {                                                                                                        \
        va_list reading;                                                                                     \
        va_start(reading, first);                                                                            \
        for (std::size_t k = 1; k <= count; ++k)                                                             \
            arguments[k] = va_arg(reading, char*);                                                           \
        va_end(reading);                                                                                     \
    }
} // namespace

void watch_execs(ExecWatch watch)
{
    // The release pairs with the acquire in before_exec: a thread that sees the new check also
    // sees what was written before it was set.
    watching.store(watch, std::memory_order_release);
}

extern "C" int execve(const char* path, char* const argv[], char* const envp[])
{
    before_exec();
    return nextExecve(path, argv, envp);
}

extern "C" int execv(const char* path, char* const argv[])
{
    before_exec();
    return nextExecv(path, argv);
}

extern "C" int execvp(const char* file, char* const argv[])
{
    before_exec();
    return nextExecvp(file, argv);
}

extern "C" int execvpe(const char* file, char* const argv[], char* const envp[])
{
    before_exec();
    return nextExecvpe(file, argv, envp);
}

extern "C" int fexecve(int fd, char* const argv[], char* const envp[])
{
    before_exec();
    return nextFexecve(fd, argv, envp);
}

extern "C" int execl(const char* path, const char* arg, ...)
{
    // For the arguments "ls", "-l" and null, count becomes 2 and the array has three places; the
    // copy takes the closing null too, which ends the list for execv.
    TW3_COLLECT_ARGUMENTS(arg, arguments)
    before_exec();
    // Calls the next execv rather than the wrapper above, which would run the check a second time.
    return nextExecv(path, arguments);
}

extern "C" int execlp(const char* file, const char* arg, ...)
{
    TW3_COLLECT_ARGUMENTS(arg, arguments)
    before_exec();
    return nextExecvp(file, arguments);
}

extern "C" int execle(const char* path, const char* arg, ...)
{
    TW3_COLLECT_ARGUMENTS(arg, arguments)
    va_list reading;
    va_start(reading, arg);
    // The environment follows the closing null, so the list is walked again past it: with "ls",
    // "-l" and null, count is 2, the two reads take "-l" and the null, and the next one is the
    // environment.
    for (std::size_t k = 1; k <= count; ++k)
        va_arg(reading, char*);
    char* const* environment = va_arg(reading, char* const*);
    va_end(reading);
    before_exec();
    return nextExecve(path, arguments, environment);
}
