#include "platform/fork_hold.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>

namespace
{
// Far more than the process registers: a dozen leaf locks, a few hooks. The engine library is never unloaded,
// so its one registration serves every load of the plug-in.
constexpr size_t mostHooks = 16;
constexpr size_t mostLeaves = 64;

// Slots are claimed and published without a lock: a thread that makes a lock while another forks must not
// wait for that fork.
std::atomic<const ForkHooks*> hooks[mostHooks];
std::atomic<ForkHeldMutex*> leaves[mostLeaves];
std::atomic<uint32_t> forkGeneration{0};

// What the calling thread's fork took, for its parent and its child; each forking thread has its own.
struct Taken
{
    size_t hookOrder[mostHooks];
    size_t hookCount;
    uint64_t leaves;
};
thread_local Taken taken;

void prepare_fork()
{
    Taken& now = taken;
    now = Taken{};
    for (size_t k = 0; k < mostHooks; ++k)
    {
        const ForkHooks* hook = hooks[k].load(std::memory_order_acquire);
        if (hook == nullptr)
            continue;
        if (hook->prepare != nullptr)
            hook->prepare();
        now.hookOrder[now.hookCount++] = k;
    }
    for (size_t k = 0; k < mostLeaves; ++k)
        if (ForkHeldMutex* leaf = leaves[k].load(std::memory_order_acquire))
        {
            leaf->lock();
            now.leaves |= uint64_t{1} << k;
        }
}

// The leaves first, then the hooks in the reverse order of their prepare. The child's one thread is the one
// that took the leaves: it finds them free, written afresh rather than released through the C library.
void undo(bool inChild)
{
    const Taken& now = taken;
    for (size_t k = 0; k < mostLeaves; ++k)
        if (now.leaves & (uint64_t{1} << k))
        {
            ForkHeldMutex* const leaf = leaves[k].load(std::memory_order_relaxed);
            if (inChild)
                remake_in_child(*leaf);
            else
                leaf->unlock();
        }
    for (size_t n = now.hookCount; n-- > 0;)
    {
        const ForkHooks& hook = *hooks[now.hookOrder[n]].load(std::memory_order_relaxed);
        if (void (*function)() = inChild ? hook.child : hook.parent)
            function();
    }
}

void after_fork_in_parent()
{
    undo(false);
}

void after_fork_in_child()
{
    forkGeneration.fetch_add(1, std::memory_order_relaxed);
    undo(true);
}

void handle_forks()
{
    static const bool registered =
        pthread_atfork(prepare_fork, after_fork_in_parent, after_fork_in_child) == 0;
    (void)registered;
}
} // namespace

ForkHeldMutex::ForkHeldMutex()
{
    handle_forks();
    for (slot_ = 0; slot_ < mostLeaves; ++slot_)
    {
        ForkHeldMutex* free = nullptr;
        if (leaves[slot_].compare_exchange_strong(free, this, std::memory_order_acq_rel))
            return;
    }
}

ForkHeldMutex::~ForkHeldMutex()
{
    if (slot_ < mostLeaves)
        leaves[slot_].store(nullptr, std::memory_order_release);
}

void hold_across_fork(const ForkHooks& record)
{
    handle_forks();
    for (std::atomic<const ForkHooks*>& slot : hooks)
    {
        const ForkHooks* free = nullptr;
        if (slot.compare_exchange_strong(free, &record, std::memory_order_acq_rel))
            return;
    }
}

bool forked_from_parent()
{
    return fork_generation() != 0;
}

uint32_t fork_generation()
{
    return forkGeneration.load(std::memory_order_relaxed);
}

void remake_in_child(std::mutex& lock)
{
    const pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
    *lock.native_handle() = fresh;
}

void remake_in_child(std::recursive_mutex& lock)
{
    const pthread_mutex_t fresh = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    *lock.native_handle() = fresh;
}

void remake_held_in_child(std::recursive_mutex& lock, int holds)
{
    remake_in_child(lock);
    if (holds <= 0)
        return;
#if defined(__GLIBC__)
    // What glibc's recursive lock writes when a thread takes it free, and then again: the owner is named by
    // the thread's id in the child, which the forking thread's is no more.
    pthread_mutex_t* const mutex = lock.native_handle();
    mutex->__data.__lock = 1;
    mutex->__data.__count = static_cast<unsigned>(holds);
    mutex->__data.__owner = gettid();
    mutex->__data.__nusers = 1;
#else
    for (int held = 0; held < holds; ++held)
        lock.lock();
#endif
}

void remake_in_child(std::condition_variable& wake)
{
    const pthread_cond_t fresh = PTHREAD_COND_INITIALIZER;
    *wake.native_handle() = fresh;
}

void forget_in_child(std::thread& thread)
{
    // The handle names a thread of the parent's: neither joined nor detached, nor destroyed while joinable.
    new (&thread) std::thread();
}
