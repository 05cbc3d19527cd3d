/*
 * Counts the heap allocations, frees and mutex locks a thread makes between start() and stop().
 * Replacement functions, or sanitizer hooks for the heap in sanitizer builds, bump thread-local
 * counters while that thread's flag is set, then the real work goes ahead as usual. stop() copies
 * the counters into the probe object. Both calls must therefore come from the thread being
 * measured, and probes on one thread share a single flag and one set of counters, so their spans
 * cannot nest.
 */
#include "realtime_probe.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TW3_PROBE_SANITIZED 1
#endif
#if defined(__SANITIZE_THREAD__)
#define TW3_PROBE_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TW3_PROBE_SANITIZED 1
#endif
#if __has_feature(thread_sanitizer)
#define TW3_PROBE_TSAN 1
#endif
#endif

namespace
{
// Plain thread-locals with constant initialisers: reading them from inside malloc needs no TLS set-up call.
thread_local bool watching = false;
thread_local std::size_t seen_allocations = 0;
thread_local std::size_t seen_frees = 0;
thread_local std::size_t seen_locks = 0;

void note_allocation()
{
    if (watching)
        ++seen_allocations;
}

void note_free()
{
    if (watching)
        ++seen_frees;
}
} // namespace

#if defined(TW3_PROBE_SANITIZED)
// Weak, so a program whose runtime lacks this function still links; its address is then null,
// which install_hooks tests before calling.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));

namespace
{
void hook_allocation(const volatile void*, std::size_t) { note_allocation(); }
void hook_free(const volatile void*) { note_free(); }

bool install_hooks()
{
    // The sanitizer keeps a handful of hooks for the life of the process: install ours once.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(hook_allocation, hook_free) != 0;
    // False when the runtime has no such function or refused the hooks; the allocation and free
    // counts then stay 0 and prove nothing.
    return installed;
}
} // namespace
#else
// Our own malloc family over glibc's, so every allocation of the process passes here.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);
extern "C" void __libc_free(void* block);

extern "C" void* malloc(std::size_t size)
{
    note_allocation();
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size)
{
    note_allocation();
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, std::size_t size)
{
    // Counts as one allocation and no free, even when the block moves: malloc, realloc, free gives
    // 2 allocations and 1 free.
    note_allocation();
    return __libc_realloc(block, size);
}

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    note_allocation();
    return __libc_memalign(alignment, size);
}

extern "C" int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    note_allocation();
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr)
        return 12; // ENOMEM
    *result = block;
    return 0;
}

extern "C" void free(void* block)
{
    // Freeing null releases nothing, so it is not counted.
    if (block != nullptr)
        note_free();
    __libc_free(block);
}

namespace
{
bool install_hooks() { return true; }
} // namespace
#endif

#if !defined(TW3_PROBE_TSAN)
namespace
{
using MutexLock = int (*)(pthread_mutex_t*);

// The next definition after ours: the sanitizer's or the C library's. Looked up on first use, which the
// probe's constructor makes happen before anything is watched.
MutexLock next_mutex_lock()
{
    // Threads that race here look up the same function and store the same pointer, so no lock is
    // needed; taking one would re-enter our pthread_mutex_lock.
    static std::atomic<MutexLock> next{nullptr};
    MutexLock lock = next.load(std::memory_order_acquire);
    if (lock == nullptr)
    {
        lock = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        next.store(lock, std::memory_order_release);
    }
    return lock;
}
} // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    // Counted before the call, so a lock that has to wait or fails counts too.
    if (watching)
        ++seen_locks;
    return next_mutex_lock()(mutex);
}
#endif

RealtimeProbe::RealtimeProbe()
{
    install_hooks();
#if !defined(TW3_PROBE_TSAN)
    next_mutex_lock();
#endif
}

void RealtimeProbe::start()
{
    seen_allocations = 0;
    seen_frees = 0;
    seen_locks = 0;
    // Set last, so counting begins from zero.
    watching = true;
}

void RealtimeProbe::stop()
{
    watching = false;
    allocations_ = seen_allocations;
    frees_ = seen_frees;
    locks_ = seen_locks;
}

bool RealtimeProbe::countsAllocations() { return install_hooks(); }

bool RealtimeProbe::countsLocks()
{
#if defined(TW3_PROBE_TSAN)
    return false;
#else
    return true;
#endif
}
