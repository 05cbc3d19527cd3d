#include "platform/threads.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <system_error>

#if defined(__GLIBC__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace
{
// glibc gives a thread that allocates an arena of its own and keeps the free top of that arena resident
// for good: malloc_trim() releases free chunks in every arena but trims only the main arena's top. Taking
// a block just under the smallest mmap threshold carves it from that top, so its pages can be given back
// here; freeing it returns the same, now empty, space to the arena.
void give_back_thread_heap()
{
#if defined(__GLIBC__)
    constexpr size_t blockBytes = 120 * 1024;
    char* block = static_cast<char*>(std::malloc(blockBytes));
    if (block == nullptr)
        return;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + page - 1) & ~(page - 1);
    const uintptr_t end = (start + blockBytes) & ~(page - 1);
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
    std::free(block);
#endif
}
} // namespace

std::thread thread_start(thread_function function, void* argument)
{
    return std::thread([function, argument] {
        function(argument);
        give_back_thread_heap();
    });
}

std::future<void> run_aside(std::function<void()> work)
{
    const locale_t callers = uselocale(static_cast<locale_t>(nullptr));
    try
    {
        return std::async(std::launch::async, [work, callers] {
            uselocale(callers);
            work();
        });
    }
    catch (const std::system_error&)
    {
        return std::async(std::launch::deferred, std::move(work));
    }
}

void sleep_ms(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
